// Opens of files within this process, so that an exclusive open fails while another open of
// the same file exists, and the other way round.
#pragma once

#include <sys/types.h>

#include "ground/error.h"

namespace vostal::cloud {

class FileOpen {
 public:
  // Fails with a sharing error when the file is open exclusively, or when an exclusive open
  // is asked while the file is open at all.
  static Result<FileOpen> acquire(dev_t dev, ino_t ino, bool exclusive);

  FileOpen(FileOpen&& other) noexcept;
  FileOpen& operator=(FileOpen&& other) noexcept;
  FileOpen(const FileOpen&) = delete;
  FileOpen& operator=(const FileOpen&) = delete;
  ~FileOpen();

 private:
  FileOpen(dev_t dev, ino_t ino, bool exclusive) : dev_(dev), ino_(ino), exclusive_(exclusive), held_(true) {}
  void release();

  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool exclusive_ = false;
  bool held_ = false;
};

}  // namespace vostal::cloud
