// The extended attributes through the mount: programs' own, read and written on the very file,
// and the pin and content attributes of the layer, which stand for its record.
#pragma once

#include <cstddef>

#include "cloud/root_mount_state.h"

namespace vostal::cloud {

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size);
void op_setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, std::size_t size, int flags);
void op_listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size);
void op_removexattr(fuse_req_t req, fuse_ino_t ino, const char* name);

}  // namespace vostal::cloud
