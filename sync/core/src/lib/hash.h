// Content hashes of local files: SHA-256 as 64 lowercase hexadecimal characters.
#pragma once

#include <filesystem>
#include <string>

#include "ground/error.h"
#include "platform/file_system.h"

namespace vostal {

// Hashes a regular file without following a link and without ever blocking on a FIFO
// or device: anything but a regular file is refused with an Io error. A failed read
// gives its error and no digest.
Result<std::string> hash_file(const std::filesystem::path& path);
// The same, opening the file through `disk`.
Result<std::string> hash_file(FileSystem& disk, const std::filesystem::path& path);

}  // namespace vostal
