// Changes of a file's attributes through the mount (mode, owner, size, times), and the record
// of a file a program changed.
#pragma once

#include <sys/stat.h>

#include "cloud/root_mount_state.h"

namespace vostal::cloud {

// The record of a file a program changed says that all of its content is on the disk.
void settle_record(int fd);

// The changes of a setattr request that `valid` names, made to the inode's very file; an error
// number, or kAnsweredAlready where its program interrupted a wait for content.
int change_attributes(RootMount::State& s, fuse_req_t req, Inode& node, const struct stat& attr, int valid,
                      int open_fd);

}  // namespace vostal::cloud
