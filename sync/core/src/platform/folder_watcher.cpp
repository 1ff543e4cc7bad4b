// The inotify watcher: a watch per folder of the tree, a map from watch to
// folder kept right across renames, and a thread that blocks in poll() on the
// inotify queue and an eventfd that asks it to stop.
#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>
#include <utility>

#include "ground/path_text.h"
#include "platform/stoppable_wait.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Opening, reading and closing without writing are left out: reading a file changes nothing.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                     IN_EXCL_UNLINK;

// The root is the caller's own choice and may be named through a link: a folder under a mount
// is reached as /proc/self/fd/N, a descriptor of it opened before mounting. Below the root no
// link is followed.
constexpr std::uint32_t kRootMask = kWatchMask & ~IN_DONT_FOLLOW;

// How long a rename's second half may lag behind its first before the folder counts as moved out.
constexpr int kRenamePairingMs = 20;

bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// `path` with its leading `from` replaced by `to`; both are absolute and `from` is a prefix.
fs::path replace_prefix(const fs::path& path, const fs::path& from, const fs::path& to) {
  fs::path out = to;
  auto it = path.begin();
  for (auto f = from.begin(); f != from.end() && it != path.end(); ++f) ++it;
  for (; it != path.end(); ++it) out /= *it;
  return out;
}

}  // namespace

struct FolderWatcher::Impl {
  fs::path root;
  WatchHandler handler;
  AddWatch add_watch;
  SkipFolder skip;
  UniqueFd inotify;
  UniqueFd stop_event;
  std::map<int, fs::path> folders;                 // watch descriptor -> folder
  std::map<std::uint32_t, fs::path> renamed_away;  // rename cookie -> folder's old path
  std::atomic<bool> complete{true};
  bool out_of_watches = false;
  std::thread thread;

  enum class Added { Yes, Skipped, OutOfWatches };

  bool skipped(const fs::path& folder) const { return skip && skip(folder.filename().string()); }

  Added watch_folder(const fs::path& folder) {
    const int wd = add_watch(inotify.get(), folder.c_str(), folder == root ? kRootMask : kWatchMask);
    if (wd >= 0) {
      folders[wd] = folder;
      return Added::Yes;
    }
    // Gone again, not a folder, or not ours to read: nothing to watch there.
    return errno == ENOSPC ? Added::OutOfWatches : Added::Skipped;
  }

  // Adds watches for every folder below `folder`; collects what it finds into
  // `found` when given. False when the watches ran out.
  bool watch_below(const fs::path& folder, std::vector<fs::path>* found) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (found) found->push_back(it->path());
      if (is_real_folder(*it) && !skipped(it->path()) && !watch_tree(it->path(), found)) return false;
    }
    return true;
  }

  bool watch_tree(const fs::path& folder, std::vector<fs::path>* found) {
    switch (watch_folder(folder)) {
      case Added::Yes:
        return watch_below(folder, found);
      case Added::Skipped:
        return true;
      case Added::OutOfWatches:
        return false;
    }
    return false;
  }

  void emit(WatchEventKind kind, std::vector<fs::path> paths, bool closed_after_write = false) {
    handler(WatchEvent{kind, closed_after_write, std::move(paths)});
  }

  // A folder seen only now: watch it, and tell about what landed in it before the watch.
  void watch_new_folder(const fs::path& folder) {
    std::vector<fs::path> found{folder};
    if (!skipped(folder) && !watch_tree(folder, &found)) note_out_of_watches();
    emit(WatchEventKind::Create, std::move(found));
  }

  // A partly watched tree must not pass for a watched one; the pass it wakes rescans anyway.
  void note_out_of_watches() {
    complete = false;
    if (out_of_watches) return;
    out_of_watches = true;
    emit(WatchEventKind::Other, {});
  }

  // The root removed, moved away or unmounted: a folder made again at its path is not
  // watched, so the tree must not pass for a watched one.
  void lost_root() { complete = false; }

  void relocate(const fs::path& from, const fs::path& to) {
    for (auto& [wd, path] : folders)
      if (path_lies_in(path, from)) path = replace_prefix(path, from, to);
  }

  void forget_tree(const fs::path& folder) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (path_lies_in(it->second, folder)) {
        inotify_rm_watch(inotify.get(), it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void on_overflow() {
    // Folders made while events were lost have no watch yet; adding one twice is harmless.
    if (!watch_tree(root, nullptr)) note_out_of_watches();
    emit(WatchEventKind::Other, {});
  }

  void on_event(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) return on_overflow();
    auto folder = folders.find(event.wd);
    if (folder == folders.end()) return;
    if (event.mask & IN_IGNORED) {
      if (folder->second == root) lost_root();
      folders.erase(folder);
      return;
    }
    const bool is_self = event.len == 0;
    const fs::path path = is_self ? folder->second : folder->second / event.name;
    const bool is_dir = event.mask & IN_ISDIR;
    if (is_self && path == root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) lost_root();

    if (event.mask & IN_MOVED_FROM) {
      // A folder's removal is told once it is known where it went (settle_renames).
      if (is_dir) {
        renamed_away[event.cookie] = path;
      } else {
        emit(WatchEventKind::Remove, {path});
      }
    } else if (event.mask & IN_MOVED_TO) {
      moved_in(path, is_dir, event.cookie);
    } else if (event.mask & IN_CREATE) {
      if (is_dir) return watch_new_folder(path);
      emit(WatchEventKind::Create, {path});
    } else if (event.mask & (IN_DELETE | IN_DELETE_SELF)) {
      emit(WatchEventKind::Remove, {path});
    } else if (event.mask & IN_MOVE_SELF) {
      // Below the root the parent already told of the rename.
      if (path == root) emit(WatchEventKind::Remove, {path});
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      emit(WatchEventKind::Modify, {path});
    } else if (event.mask & IN_CLOSE_WRITE) {
      emit(WatchEventKind::Access, {path}, true);
    } else if (event.mask & IN_UNMOUNT) {
      emit(WatchEventKind::Other, {path});
    }
  }

  void moved_in(const fs::path& path, bool is_dir, std::uint32_t cookie) {
    if (!is_dir) return emit(WatchEventKind::Create, {path});
    auto away = renamed_away.find(cookie);
    if (away == renamed_away.end()) return watch_new_folder(path);  // moved in from outside
    const fs::path old_path = away->second;
    renamed_away.erase(away);
    if (skipped(path)) {
      forget_tree(old_path);  // renamed to a name nobody watches
    } else if (skipped(old_path)) {
      if (!watch_tree(path, nullptr)) note_out_of_watches();  // had no watches until now
    } else {
      relocate(old_path, path);
    }
    emit(WatchEventKind::Remove, {old_path});
    emit(WatchEventKind::Create, {path});
  }

  // Gives false when reading failed for good.
  bool read_events(bool& got_any) {
    alignas(inotify_event) char buffer[65536];
    got_any = false;
    for (;;) {
      const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      got_any = true;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        on_event(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // A folder renamed within the tree comes as two events; when the second does
  // not follow soon, the folder left the tree and its watches go.
  bool settle_renames() {
    while (!renamed_away.empty()) {
      pollfd wait{inotify.get(), POLLIN, 0};
      if (::poll(&wait, 1, kRenamePairingMs) <= 0) break;
      bool got_any = false;
      if (!read_events(got_any)) return false;
    }
    auto gone = std::exchange(renamed_away, {});
    for (const auto& [cookie, old_path] : gone) {
      forget_tree(old_path);
      emit(WatchEventKind::Remove, {old_path});
    }
    return true;
  }

  void run() {
    for (;;) {
      const WaitEnd woken = wait_for_input_or_stop(inotify.get(), stop_event.get());
      if (woken == WaitEnd::Stopped) return;
      if (woken == WaitEnd::Failed) return fail_for_good();
      bool got_any = false;
      if (!read_events(got_any) || !settle_renames()) return fail_for_good();
    }
  }

  void fail_for_good() {
    complete = false;
    handler(std::unexpected(last_os_error()));
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(fs::path folder, WatchHandler handler, AddWatch add_watch,
                                                            SkipFolder skip) {
  auto impl = std::make_unique<Impl>();
  impl->skip = std::move(skip);
  impl->root = std::move(folder);
  impl->handler = std::move(handler);
  impl->add_watch = add_watch ? std::move(add_watch) : [](int fd, const char* path, std::uint32_t mask) {
    return inotify_add_watch(fd, path, mask);
  };
  impl->inotify = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (impl->inotify.get() < 0) return fail(last_os_error());
  impl->stop_event = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (impl->stop_event.get() < 0) return fail(last_os_error());

  // A tree the watches do not cover in full is reported as not watched at all.
  if (impl->watch_folder(impl->root) != Impl::Added::Yes) return fail(last_os_error());
  if (!impl->watch_below(impl->root, nullptr)) return fail(SyncError::io(ENOSPC));

  impl->thread = spawn_joinable([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

FolderWatcher::~FolderWatcher() {
  const std::uint64_t one = 1;
  // The eventfd counter cannot be full after one write; the thread wakes on it.
  [[maybe_unused]] const ssize_t written = ::write(impl_->stop_event.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool FolderWatcher::complete() const { return impl_->complete.load(); }

}  // namespace vostal
