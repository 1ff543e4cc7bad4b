// Opening a path that must be a regular file (no link followed, no wait on a FIFO), and writing it whole.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "ground/error.h"
#include "platform/unique_fd.h"

namespace vostal {

// Opens with `flags` plus O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, then refuses anything
// but a regular file with an Io error before a byte is read or written.
Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes every byte, going on after short writes and interruptions.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace vostal
