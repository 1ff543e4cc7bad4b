// Opening a path that must be a regular file (no link followed, no wait on a FIFO), and writing it whole.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "platform/unique_fd.h"

namespace vostal {

// Opens with `flags` plus O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, then refuses anything
// but a regular file with an Io error before a byte is read or written.
Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

// An open regular file with its status as read right after the open.
struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};

// The same, keeping the status the type check read: a reader that wants the size or the
// mode makes no second call for it.
Result<OpenedFile> open_regular_status(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Whether a link at the path itself is followed.
enum class Links : bool { NotFollowed, Followed };

// The whole content of a regular file: a FIFO, a device or a folder in its place is refused
// (Io) without waiting on it, and so is a file longer than `cap` bytes (EFBIG). Settings
// files the user keeps elsewhere may be linked; a file inside a synced folder is read
// with links not followed (ELOOP), so a link never leads the engine outside.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap,
                                      Links links = Links::Followed);

// Writes every byte, going on after short writes and interruptions. A write that takes no
// byte fails with EIO.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace vostal
