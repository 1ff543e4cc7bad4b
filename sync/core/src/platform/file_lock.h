// An exclusive lock on a file, held for as long as the object lives.
#pragma once

#include <filesystem>

#include "lib/error.h"
#include "platform/unique_fd.h"

namespace vostal {

// Owns a close-on-exec descriptor of a lock file. The lock is a flock(2) lock,
// which belongs to the open file description: a second LockFile on the same
// file is refused even inside this process, and closing the descriptor ends it.
class LockFile {
 public:
  // Opens the file for writing, creating it when missing, never truncating it.
  static Result<LockFile> open(const std::filesystem::path& path);

  LockFile() = default;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Takes the exclusive lock without waiting; false when anyone else holds it
  // (or the system refuses for any other reason).
  bool try_lock();
  // Takes the exclusive lock, waiting for as long as anyone else holds it.
  Result<void> lock();

  bool is_open() const { return fd_.valid(); }
  bool is_locked() const { return locked_; }
  // Closes the descriptor, which releases the lock.
  void close();

 private:
  explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  bool locked_ = false;
};

}  // namespace vostal
