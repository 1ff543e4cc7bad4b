// A recursive watcher of one folder tree on inotify: one thread per watcher
// hands each change to a handler, and keeps its watches in step with folders
// that are made, moved in, renamed and removed below the root.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ground/error.h"

namespace vostal {

enum class WatchEventKind : std::uint8_t { Any, Access, Create, Modify, Remove, Other };

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Other;
  // Access events: true for a close after writing (the only access event sent).
  bool closed_after_write = false;
  // Empty when the watcher cannot tell what changed (its queue overflowed, or a
  // folder below could not be watched): something may have changed anywhere.
  std::vector<std::filesystem::path> paths;
};

using WatchHandler = std::function<void(const Result<WatchEvent>&)>;

// Adds one inotify watch, as inotify_add_watch does (-1 and errno on failure).
// Tests put a limit in front of it to run out of watches.
using AddWatch = std::function<int(int inotify_fd, const char* path, std::uint32_t mask)>;

// True for a folder name whose changes nobody wants (".git", the engine's own folder):
// such a folder gets no watches, nor does anything below it.
using SkipFolder = std::function<bool(const std::string& name)>;

class FolderWatcher {
 public:
  // Watches the folder and every folder below it but those `skip` names. Fails when the
  // root cannot be watched or the watches run out before the whole tree is covered.
  static Result<std::unique_ptr<FolderWatcher>> start(std::filesystem::path folder, WatchHandler handler,
                                                      AddWatch add_watch = {}, SkipFolder skip = {});
  // Stops the thread and waits for it; no handler call follows.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // False once some folder below the root could not be watched, the root itself
  // went (removed, moved away, unmounted), or reading the queue failed: the tree
  // is then only partly covered.
  bool complete() const;

  struct Impl;

 private:
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostal
