// The recursive inotify watcher and the LocalChange handler on real folders.
// Every wait for an event is bounded in real time; absence is shown by a later
// event of the same watcher arriving first.
#include "platform/folder_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "run/folder_watchers.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Bounds every wait for a watcher event or channel message, so a lost event fails the test instead
// of hanging it.
constexpr auto kEventLimit = 10s;

// Records what a watcher reports, for waiting on it from the test thread.
class EventLog {
 public:
  // Runs on the watcher's thread; storing under the mutex and notifying lets test-thread waiters
  // recheck with a consistent view.
  void record(const Result<WatchEvent>& result) {
    std::lock_guard lock(mutex_);
    if (result) {
      events_.push_back(*result);
    } else {
      ++errors_;
    }
    changed_.notify_all();
  }

  // The handler captures this, so the log must outlive any watcher using it; the tests declare the
  // log first, so the watcher is destroyed before it.
  WatchHandler handler() {
    return [this](const Result<WatchEvent>& result) { record(result); };
  }

  bool wait_for(const std::function<bool(const std::vector<WatchEvent>&)>& seen) {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked under the lock after each notify; false means kEventLimit passed
    // without a match.
    return changed_.wait_for(lock, kEventLimit, [&] { return seen(events_); });
  }

  // Each event is looked at once, however many arrive while waiting.
  bool wait_for_event(const std::function<bool(const WatchEvent&)>& matches) {
    std::unique_lock lock(mutex_);
    // looked_at survives between wake-ups, so events already rejected are not tested again when
    // new ones arrive.
    std::size_t looked_at = 0;
    return changed_.wait_for(lock, kEventLimit, [&] {
      for (; looked_at < events_.size(); ++looked_at)
        if (matches(events_[looked_at])) return true;
      return false;
    });
  }

  bool wait_for_path(const fs::path& path) {
    // True once any event names exactly this path, in any of its paths.
    return wait_for([&](const std::vector<WatchEvent>& events) { return count_naming(events, path) > 0; });
  }

  std::size_t naming(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    return count_naming(events_, path);
  }

  // Events with no path are what queue overflow and running out of watches produce (the tests at
  // 777 and 833).
  std::size_t pathless() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(events_, [](const WatchEvent& e) { return e.paths.empty(); }));
  }

  // Matches by plain string prefix, so a count of zero also rules out sibling names that begin
  // with the same text.
  std::size_t naming_below(const fs::path& folder) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_)
      for (const auto& p : e.paths)
        if (p.string().starts_with(folder.string())) ++n;
    return n;
  }

 private:
  static std::size_t count_naming(const std::vector<WatchEvent>& events, const fs::path& path) {
    std::size_t n = 0;
    // A path named twice in one event counts twice.
    for (const auto& e : events) n += static_cast<std::size_t>(std::ranges::count(e.paths, path));
    return n;
  }

  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  std::size_t errors_ = 0;
};

// Counts entries of /proc/self/task, one per thread of this process, so a watcher's own thread can
// be seen to start and stop.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders are built from the canonical temp dir, side by side, so moves between them are
    // renames in and out of the watched tree.
    root_ = fs::canonical(dir_.path()) / "Sync";
    outside_ = fs::canonical(dir_.path()) / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }

  // An empty AddWatch leaves start to its own way of adding watches; on failure the error text is
  // printed and nullptr returned, so callers can still ASSERT on it.
  std::unique_ptr<FolderWatcher> watch(EventLog& log, AddWatch add_watch = {}) {
    auto watcher = FolderWatcher::start(root_, log.handler(), std::move(add_watch));
    EXPECT_TRUE(watcher) << (watcher ? "" : sync_error_text(watcher.error()));
    return watcher ? std::move(*watcher) : nullptr;
  }

  TempDir dir_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(FolderWatcherTest, NewSubfolderAndThenAFileInsideItAreSeen) {
  EventLog log;
  auto watcher = watch(log);
  fs::create_directory(root_ / "sub");
  // The new folder must be reported, and watched, before a file inside it can be seen.
  ASSERT_TRUE(log.wait_for_path(root_ / "sub"));
  write_file(root_ / "sub" / "f.txt", "x");
  EXPECT_TRUE(log.wait_for_path(root_ / "sub" / "f.txt"));
}

TEST_F(FolderWatcherTest, FolderMovedInIsScannedAndWatched) {
  fs::create_directories(outside_ / "dir" / "inner");
  write_file(outside_ / "dir" / "inner" / "early.txt", "landed before the watch");
  EventLog log;
  auto watcher = watch(log);
  fs::rename(outside_ / "dir", root_ / "dir");
  // A file already inside the moved-in folder is reported, so the moved tree is scanned; the later
  // write shows it is also watched.
  ASSERT_TRUE(log.wait_for_path(root_ / "dir" / "inner" / "early.txt"));
  write_file(root_ / "dir" / "inner" / "late.txt", "x");
  EXPECT_TRUE(log.wait_for_path(root_ / "dir" / "inner" / "late.txt"));
}

TEST_F(FolderWatcherTest, RenamedFolderReportsItsNewPathsBelow) {
  fs::create_directories(root_ / ".x" / "deep");
  EventLog log;
  auto watcher = watch(log);
  fs::rename(root_ / ".x", root_ / "x");
  ASSERT_TRUE(log.wait_for_path(root_ / "x"));
  write_file(root_ / "x" / "f.txt", "x");
  write_file(root_ / "x" / "deep" / "g.txt", "x");
  ASSERT_TRUE(log.wait_for_path(root_ / "x" / "deep" / "g.txt"));
  EXPECT_GT(log.naming(root_ / "x" / "f.txt"), 0u);
  // After the rename, writes are reported under the new name only, none under the old hidden one.
  EXPECT_EQ(log.naming(root_ / ".x" / "f.txt"), 0u);
  EXPECT_EQ(log.naming(root_ / ".x" / "deep" / "g.txt"), 0u);
}

TEST_F(FolderWatcherTest, FolderMovedOutIsNoLongerWatched) {
  fs::create_directories(root_ / "d" / "e");
  EventLog log;
  auto watcher = watch(log);
  fs::rename(root_ / "d", outside_ / "d");
  ASSERT_TRUE(log.wait_for_path(root_ / "d"));
  write_file(outside_ / "d" / "e" / "after.txt", "x");
  // The marker is written after the outside file, so once it is seen, any event for the moved-out
  // folder would already have arrived.
  write_file(root_ / "marker.txt", "x");
  ASSERT_TRUE(log.wait_for_path(root_ / "marker.txt"));
  EXPECT_EQ(log.naming_below(root_ / "d" / "e"), 0u);
  EXPECT_EQ(log.naming_below(outside_), 0u);
}

TEST_F(FolderWatcherTest, RootThatGoesAwayCountsAsIncomplete) {
  // Two ways the root disappears: removal and a move out; each pass recreates the root at the end
  // for the next one.
  const std::vector<std::function<void(const fs::path&, const fs::path&)>> ways{
      [](const fs::path& root, const fs::path&) { fs::remove_all(root); },
      [](const fs::path& root, const fs::path& outside) { fs::rename(root, outside / "moved"); },
  };
  for (std::size_t i = 0; i < ways.size(); ++i) {
    fs::create_directories(root_ / "d");
    EventLog log;
    auto watcher = watch(log);
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(watcher->complete()) << "way " << i;
    ways[i](root_, outside_);
    ASSERT_TRUE(log.wait_for_path(root_)) << "way " << i;
    // A folder made again at the same path has no watch: the tree is not watched.
    EXPECT_FALSE(watcher->complete()) << "way " << i;
    fs::create_directories(root_);
  }
}

TEST_F(FolderWatcherTest, ReadingAFileIsNoEvent) {
  write_file(root_ / "read.txt", "contents");
  EventLog log;
  auto watcher = watch(log);
  ASSERT_EQ(testing::read_file(root_ / "read.txt"), "contents");
  // The marker proves the watcher has handled past the read; the read itself named nothing.
  write_file(root_ / "marker.txt", "x");
  ASSERT_TRUE(log.wait_for_path(root_ / "marker.txt"));
  EXPECT_EQ(log.naming(root_ / "read.txt"), 0u);
}

TEST_F(FolderWatcherTest, QueueOverflowIsAnEventWithoutPath) {
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool entered = false;
  bool open = false;
  EventLog log;
  // The handler parks on the gate before recording, holding the watcher's thread, so kernel events
  // pile up unread.
  auto watcher = FolderWatcher::start(root_, [&](const Result<WatchEvent>& result) {
    {
      std::unique_lock lock(gate_mutex);
      entered = true;
      gate_changed.notify_all();
      gate_changed.wait(lock, [&] { return open; });
    }
    log.record(result);
  });
  ASSERT_TRUE(watcher);
  write_file(root_ / "first.txt", "x");
  {
    std::unique_lock lock(gate_mutex);
    // Waiting until the handler is parked on first.txt ensures the burst below is queued while
    // nothing drains it.
    ASSERT_TRUE(gate_changed.wait_for(lock, kEventLimit, [&] { return entered; }));
  }
  // While the handler holds the thread, more events than the kernel queues.
  std::size_t queue_limit = 16384;
  // 16384 stays as the limit only when the system's value cannot be read.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  // Each pass makes at least a create and a delete, so (limit / 2 + 1000) passes queue more than
  // the limit events.
  for (std::size_t i = 0; i < queue_limit / 2 + 1000; ++i) {
    const fs::path p = root_ / ("burst-" + std::to_string(i));
    write_file(p, "");
    fs::remove(p);
  }
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_changed.notify_all();
  // Many events may arrive, so it waits for any path-less one rather than counting.
  EXPECT_TRUE(log.wait_for_event([](const WatchEvent& e) { return e.paths.empty(); }));
}

// Lets `allowed` watches be added, then answers as a kernel out of watches would.
AddWatch limited_watches(std::shared_ptr<std::atomic<int>> allowed) {
  return [allowed](int fd, const char* path, std::uint32_t mask) {
    // Every call spends one; once the count is at or below zero it fails with ENOSPC, as
    // inotify_add_watch does when watches run out. With 2 allowed, the first two calls get real
    // watches and the third fails.
    if (allowed->fetch_sub(1) <= 0) {
      errno = ENOSPC;
      return -1;
    }
    return inotify_add_watch(fd, path, mask);
  };
}

TEST_F(FolderWatcherTest, TreeLargerThanTheWatchesIsNotWatchedAtAll) {
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "b");
  EventLog log;
  // Root, a and b need three watches but only two are allowed, so start fails instead of watching
  // part of the tree.
  auto refused = FolderWatcher::start(root_, log.handler(), limited_watches(std::make_shared<std::atomic<int>>(2)));
  EXPECT_FALSE(refused);
}

TEST_F(FolderWatcherTest, RunningOutOfWatchesLaterTellsOnceAndCountsAsIncomplete) {
  EventLog log;
  auto watcher = watch(log, limited_watches(std::make_shared<std::atomic<int>>(2)));
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(watcher->complete());
  // The root took the first of the two watches, so "one" takes the last.
  fs::create_directory(root_ / "one");  // the second watch
  ASSERT_TRUE(log.wait_for_path(root_ / "one"));
  EXPECT_TRUE(watcher->complete());
  fs::create_directory(root_ / "two");  // no watch left
  ASSERT_TRUE(log.wait_for_path(root_ / "two"));
  fs::create_directory(root_ / "three");
  ASSERT_TRUE(log.wait_for_path(root_ / "three"));
  EXPECT_FALSE(watcher->complete());
  // "two" and "three" both lack watches, yet only one path-less event is told.
  EXPECT_EQ(log.pathless(), 1u);
}

TEST_F(FolderWatcherTest, DroppingAWatcherStopsItsThread) {
  const std::size_t before = thread_count();
  EventLog log;
  auto watcher = watch(log);
  EXPECT_EQ(thread_count(), before + 1);
  watcher.reset();
  EXPECT_EQ(thread_count(), before);
  write_file(root_ / "after.txt", "x");
  // After reset, no later event reaches the handler.
  EXPECT_EQ(log.naming(root_ / "after.txt"), 0u);
}

TEST_F(FolderWatcherTest, MissingFolderCannotBeWatched) {
  EventLog log;
  EXPECT_FALSE(FolderWatcher::start(root_ / "absent", log.handler()));
}

// --- the LocalChange handler

TEST(OnLocalChange, EventsTable) {
  // The folder need not exist: on_local_change judges by paths alone.
  const fs::path folder = "/w/Sync";
  const auto event = [](WatchEventKind kind, std::vector<fs::path> paths, bool after_write = false) {
    return Result<WatchEvent>(WatchEvent{kind, after_write, std::move(paths)});
  };
  struct Case {
    const char* name;
    Result<WatchEvent> result;
    bool sends;
  };
  // An event sends when any of its paths is not ignored; ignored are the download folder, the
  // marker, office locks, thumbnails, icon files, desktop.ini and hidden folders. Paths outside
  // the folder, events without a path, and a dot-name that is not UTF-8 all still send.
  const Case cases[] = {
      {"watcher error", std::unexpected(SyncError::io(EIO)), false},
      {"access", event(WatchEventKind::Access, {"/w/Sync/a.txt"}), false},
      {"close after writing", event(WatchEventKind::Access, {"/w/Sync/a.txt"}, true), true},
      {"plain file", event(WatchEventKind::Create, {"/w/Sync/a.txt"}), true},
      {"the folder itself", event(WatchEventKind::Remove, {"/w/Sync"}), true},
      {"download folder", event(WatchEventKind::Modify, {"/w/Sync/.vostal-tmp/x.part"}), false},
      {"marker", event(WatchEventKind::Modify, {"/w/Sync/.vostal"}), false},
      {"office lock", event(WatchEventKind::Create, {"/w/Sync/docs/~$report.docx"}), false},
      {"thumbnails", event(WatchEventKind::Create, {"/w/Sync/pics/Thumbs.db"}), false},
      {"icon file", event(WatchEventKind::Create, {"/w/Sync/Icon\r"}), false},
      {"desktop.ini", event(WatchEventKind::Any, {"/w/Sync/desktop.ini"}), false},
      {"hidden folder and plain file", event(WatchEventKind::Other, {"/w/Sync/.git/x", "/w/Sync/a.txt"}), true},
      {"all hidden", event(WatchEventKind::Other, {"/w/Sync/.git/x", "/w/Sync/.vostal"}), false},
      {"outside the folder", event(WatchEventKind::Modify, {"/w/Other/.vostal"}), true},
      {"no path", event(WatchEventKind::Other, {}), true},
      {"name that is not UTF-8", event(WatchEventKind::Create, {"/w/Sync/.\xff"}), true},
      {"ignored name above the folder", event(WatchEventKind::Create, {"/w/Sync/a/b"}), true},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    auto [sender, receiver] = make_channel<WorkerCommand>(clock);
    // A fresh channel per case keeps one case's message from counting for the next; try_recv does
    // not wait, so any message must be sent during the call itself.
    on_local_change(LocalChangeHandler{sender, folder}, c.result);
    const auto got = receiver.try_recv();
    EXPECT_EQ(got.status == RecvStatus::Received, c.sends) << c.name;
    if (c.sends) {
      EXPECT_EQ(got.value, WorkerCommand::LocalChange) << c.name;
    }
  }
  // The folder below a hidden one is watched like any other.
  FakeClock clock;
  auto [sender, receiver] = make_channel<WorkerCommand>(clock);
  // A hidden name above the watched folder does not make its files ignored; only names at or below
  // it count.
  on_local_change(LocalChangeHandler{sender, "/w/.config/Sync"},
                  event(WatchEventKind::Create, {"/w/.config/Sync/a.txt"}));
  EXPECT_EQ(receiver.try_recv().value, WorkerCommand::LocalChange);
}

TEST_F(FolderWatcherTest, WriteIntoDownloadFolderSendsNothingAndBesideItSends) {
  fs::create_directories(root_ / ".vostal-tmp");
  auto [sender, receiver] = make_channel<WorkerCommand>();
  EventLog log;
  const LocalChangeHandler handler{sender, root_};
  auto watcher = FolderWatcher::start(root_, [&](const Result<WatchEvent>& result) {
    on_local_change(handler, result);
    log.record(result);  // after the handler: once seen here, anything it sent is queued
  });
  ASSERT_TRUE(watcher);
  write_file(root_ / ".vostal-tmp" / "x.part", "bytes");
  ASSERT_TRUE(log.wait_for([&](const std::vector<WatchEvent>& events) {
    return std::ranges::any_of(events, [&](const WatchEvent& e) {
      return e.closed_after_write && e.paths == std::vector<fs::path>{root_ / ".vostal-tmp" / "x.part"};
    });
  }));
  // Timeout from try_recv means nothing was queued by the download-folder write.
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Timeout);
  write_file(root_ / "beside.txt", "x");
  EXPECT_EQ(receiver.recv_for(kEventLimit).value, WorkerCommand::LocalChange);
}

TEST_F(FolderWatcherTest, KeptWatchersFollowTheWantedFolders) {
  auto [sender, receiver] = make_channel<WorkerCommand>();
  std::vector<FolderWatchEntry> watchers;
  const fs::path pair = root_.parent_path() / "Pair" / "deep";
  write_file(root_.parent_path() / "blocked", "a file where a folder should be");
  const fs::path blocked = root_.parent_path() / "blocked" / "folder";
  const std::size_t before = thread_count();

  // Each wanted folder gets one entry in the given order, made on disk first if missing, each with
  // a watcher thread of its own.
  keep_folder_watchers(watchers, {root_, pair}, sender);
  ASSERT_EQ(watchers.size(), 2u);
  EXPECT_TRUE(fs::is_directory(pair)) << "a wanted folder is made first";
  EXPECT_TRUE(watchers[0].watcher && watchers[1].watcher);
  EXPECT_FALSE(some_folder_unwatched(watchers));
  EXPECT_EQ(thread_count(), before + 2);

  write_file(pair / "a.txt", "x");
  EXPECT_EQ(receiver.recv_for(kEventLimit).value, WorkerCommand::LocalChange);

  // The same folder written differently keeps its entry; a folder that cannot be made gets none.
  keep_folder_watchers(watchers, {fs::path(root_.string() + "/"), blocked}, sender);
  ASSERT_EQ(watchers.size(), 2u);
  EXPECT_EQ(watchers[0].path, root_);
  EXPECT_EQ(watchers[1].path, blocked);
  EXPECT_FALSE(watchers[1].watcher);
  EXPECT_TRUE(some_folder_unwatched(watchers));
  EXPECT_EQ(thread_count(), before + 1) << "the pair's watcher stopped";

  // An empty list drops every entry, and all watcher threads stop.
  keep_folder_watchers(watchers, {}, sender);
  EXPECT_TRUE(watchers.empty());
  EXPECT_EQ(thread_count(), before);
}

// Under a mount the engine names its folder by a descriptor opened before mounting
// ("/proc/self/fd/N"); that name is a link, and the folder behind it is the one to watch.
TEST_F(FolderWatcherTest, FolderNamedThroughADescriptorIsWatched) {
  fs::create_directory(root_ / "sub");
  const UniqueFd held(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  const fs::path named = "/proc/self/fd/" + std::to_string(held.get());

  EventLog log;
  auto watcher = FolderWatcher::start(named, log.handler());
  ASSERT_TRUE(watcher) << sync_error_text(watcher.error());
  EXPECT_TRUE((*watcher)->complete());
  for (const fs::path& written : {named / "a.txt", named / "sub" / "b.txt"}) {
    // Writing through the real folder is reported under the descriptor-named paths;
    // lexically_relative maps each named path back to the real one.
    write_file(root_ / written.lexically_relative(named), "x");
    EXPECT_TRUE(log.wait_for_path(written)) << written;
  }

  auto [sender, receiver] = make_channel<WorkerCommand>();
  std::vector<FolderWatchEntry> watchers;
  keep_folder_watchers(watchers, {named}, sender);
  ASSERT_EQ(watchers.size(), 1u);
  EXPECT_FALSE(some_folder_unwatched(watchers));
  write_file(root_ / "sub" / "c.txt", "x");
  EXPECT_EQ(receiver.recv_for(kEventLimit).value, WorkerCommand::LocalChange);
}

TEST_F(FolderWatcherTest, KeptWatcherOutOfWatchesCountsAsUnwatchedAndWakesOnce) {
  auto [sender, receiver] = make_channel<WorkerCommand>();
  std::vector<FolderWatchEntry> watchers;
  // With one watch allowed, the root takes it; the new subfolder then has none, which wakes the
  // worker and marks the folder unwatched.
  keep_folder_watchers(watchers, {root_}, sender, limited_watches(std::make_shared<std::atomic<int>>(1)));
  ASSERT_TRUE(watchers[0].watcher);
  EXPECT_FALSE(some_folder_unwatched(watchers));
  fs::create_directory(root_ / "visible");  // no watch left for it
  EXPECT_EQ(receiver.recv_for(kEventLimit).value, WorkerCommand::LocalChange);
  EXPECT_TRUE(some_folder_unwatched(watchers));
}

// Folders under ignored names cost no watches, however large; one renamed to a synced
// name is watched from then on.
bool wait_until(const std::function<bool()>& done) {
  // Polls every 5 ms until done holds or kEventLimit passes, for state that no event log reports.
  const auto give_up = std::chrono::steady_clock::now() + kEventLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(FolderWatcherTest, KeptWatchersSpendNoWatchesBelowIgnoredNames) {
  for (const char* folder : {".git/objects/aa", ".git/refs/heads", ".vostal-tmp", "docs"})
    fs::create_directories(root_ / folder);
  auto watched = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  // Four watches: two for "." and "docs" at start, two for "cache" and "cache/sub" after the
  // rename, so none is left to spare.
  auto allowed = std::make_shared<std::atomic<int>>(4);
  AddWatch recording = [this, watched, mutex, limited = limited_watches(allowed)](int fd, const char* path,
                                                                                  std::uint32_t mask) {
    std::lock_guard lock(*mutex);
    // Recorded relative to the root, so the root itself appears as ".".
    watched->push_back(fs::path(path).lexically_relative(root_).string());
    return limited(fd, path, mask);
  };
  auto [sender, receiver] = make_channel<WorkerCommand>();
  std::vector<FolderWatchEntry> watchers;
  keep_folder_watchers(watchers, {root_}, sender, recording);
  ASSERT_TRUE(watchers[0].watcher);
  EXPECT_FALSE(some_folder_unwatched(watchers));
  {
    std::lock_guard lock(*mutex);
    // Nothing below .git or .vostal-tmp took a watch.
    EXPECT_EQ(*watched, (std::vector<std::string>{".", "docs"}));
  }

  fs::create_directories(root_ / ".cache" / "sub");
  fs::rename(root_ / ".cache", root_ / "cache");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(*mutex);
    return watched->size() == 4;
  }));
  // Drains the wake-ups caused by the rename, so the next message can only come from the write in
  // cache/sub.
  while (receiver.try_recv().status != RecvStatus::Timeout) {
  }  // the rename's own wake-ups
  write_file(root_ / "cache" / "sub" / "x.txt", "x");
  EXPECT_EQ(receiver.recv_for(kEventLimit).value, WorkerCommand::LocalChange);
  EXPECT_FALSE(some_folder_unwatched(watchers));
}

}  // namespace
}  // namespace vostal
