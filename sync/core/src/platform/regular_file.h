// Opening a path that must be a regular file (no link followed, no wait on a FIFO), and writing it whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "platform/unique_fd.h"

namespace vostal {

// Opens with `flags` plus O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, then refuses anything
// but a regular file with an Io error before a byte is read or written.
Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The whole content of a regular file, following links to it: a FIFO, a device or a folder in
// its place is refused (Io) without waiting on it, and so is a file longer than `cap` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap);

// Writes every byte, going on after short writes and interruptions.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace vostal
