// open(2), fstat(2) and write(2) of a file the program reads or writes whole.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vostal {

// O_NONBLOCK keeps a FIFO put in the file's place from holding the open; the type check
// after it refuses it.
Result<OpenedFile> open_regular_status(const std::filesystem::path& path, int flags, mode_t mode) {
  OpenedFile opened;
  opened.fd = UniqueFd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!opened.fd) return fail(last_os_error());
  if (::fstat(opened.fd.get(), &opened.status) != 0) return fail(last_os_error());
  if (!S_ISREG(opened.status.st_mode)) return fail(SyncError::io_text("not a regular file"));
  return opened;
}

Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  auto opened = open_regular_status(path, flags, mode);
  if (!opened) return fail(std::move(opened.error()));
  return std::move(opened->fd);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap, Links links) {
  const int no_follow = links == Links::Followed ? 0 : O_NOFOLLOW;
  UniqueFd file;
  do {
    file = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
  } while (!file && errno == EINTR);
  if (!file) return fail(last_os_error());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(SyncError::io_text("not a regular file"));
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) return text;
    if (static_cast<std::size_t>(n) > cap - text.size()) return fail(SyncError::io(EFBIG));
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // A write that takes nothing would take nothing again: stop instead of spinning.
    if (n == 0) return fail(SyncError::io(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vostal
