// Changes to single folders, one inotify watch each and not their trees: a thread hands each
// batch of what changed in them to a handler. The mount uses it to tell the kernel that
// names and attributes it keeps of a folder are out of date after a change made underneath.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ground/error.h"

namespace vostal::cloud {

struct FolderChange {
  int folder = -1;     // the watch number `watch` gave
  std::string name;    // empty: the folder itself
  bool names = false;  // a name came, went or was renamed (not only a change to what it names)
};

// One call per batch, with each folder and name once; an empty batch with `overflowed` set
// says that changes were lost and anything may have changed.
using FolderChangeHandler = std::function<void(const std::vector<FolderChange>& batch, bool overflowed)>;

class FolderChangeFeed {
 public:
  static Result<std::unique_ptr<FolderChangeFeed>> start(FolderChangeHandler handler);
  // Stops the thread and waits for it; no handler call follows. Watches can still be added
  // and taken away, to no effect.
  void stop();
  ~FolderChangeFeed();
  FolderChangeFeed(const FolderChangeFeed&) = delete;
  FolderChangeFeed& operator=(const FolderChangeFeed&) = delete;

  // Watches the folder a descriptor holds (O_PATH will do). Gives its watch number, or -1
  // when the folder cannot be watched (the user's watches ran out, say).
  int watch(int folder_fd);
  void unwatch(int folder);
  // False once reading the changes failed for good (after a last call with `overflowed`).
  bool working() const;

  struct Impl;

 private:
  explicit FolderChangeFeed(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostal::cloud
