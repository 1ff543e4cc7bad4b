// flock-based exclusive lock file.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vostal {

// Retries an open cut short by a signal; O_CREAT without O_TRUNC keeps whatever the lock file
// already holds, and the 0600 mode applies only when the call creates the file.
Result<LockFile> LockFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  return LockFile(UniqueFd(fd));
}

// The moved-from object reports itself unlocked afterwards, so is_locked answers true for at most
// one of the two.
LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::move(other.fd_)), locked_(std::exchange(other.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

LockFile::~LockFile() = default;

// A lock this object already holds is reported without calling flock again; a refusal because
// someone else holds it leaves locked_ false, while EINTR is retried.
bool LockFile::try_lock() {
  if (!fd_) return false;
  if (locked_) return true;
  int rc;
  do {
    rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  locked_ = rc == 0;
  return locked_;
}

// Without a descriptor this fails at once with EBADF instead of waiting on anything.
Result<void> LockFile::lock() {
  if (!fd_) return fail(SyncError::io(EBADF));
  if (locked_) return {};
  int rc;
  do {
    rc = ::flock(fd_.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(last_os_error());
  locked_ = true;
  return {};
}

void LockFile::close() {
  fd_.reset();
  locked_ = false;
}

}  // namespace vostal
