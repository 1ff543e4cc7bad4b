#include "cloud/folder_change_feed.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/stoppable_wait.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace {

// What makes the kernel's picture of a folder's names or of a file's attributes out of date.
// A write shows at its close: a writer through the mount keeps the kernel's picture itself.
constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kChangeEvents = kNameEvents | IN_ATTRIB | IN_CLOSE_WRITE;
constexpr std::uint32_t kWatchedEvents = kChangeEvents | IN_ONLYDIR | IN_EXCL_UNLINK;
// One change underneath comes as several events a moment apart (a fetch puts the time back,
// writes its record, gives the bits back and closes the file): the feed lets them gather
// that long, so that they wake it and are looked at once, not once each. Long enough that a
// burst of fetches (a file every half millisecond or so) wakes it once for several files, not
// once each; short beside what the kernel keeps of attributes anyway.
constexpr int kGatherMilliseconds = 5;

// Each folder and name once, a change of names kept where any of its events was one.
void merge_same(std::vector<FolderChange>& batch) {
  std::sort(batch.begin(), batch.end(), [](const FolderChange& a, const FolderChange& b) {
    return a.folder != b.folder ? a.folder < b.folder : a.name < b.name;
  });
  std::vector<FolderChange> merged;
  for (FolderChange& change : batch) {
    if (!merged.empty() && merged.back().folder == change.folder && merged.back().name == change.name)
      merged.back().names = merged.back().names || change.names;
    else
      merged.push_back(std::move(change));
  }
  batch = std::move(merged);
}

}  // namespace

struct FolderChangeFeed::Impl {
  UniqueFd inotify;
  UniqueFd stop_event;
  FolderChangeHandler handler;
  std::thread thread;
  std::atomic<bool> working{true};

  void fail_for_good() {
    working.store(false);
    handler({}, true);
  }

  // Reads what is queued now, up to a bound so that a steady stream still comes in batches;
  // false when reading failed for good.
  bool read_batch(std::vector<FolderChange>& batch, bool& overflowed) {
    alignas(inotify_event) char buffer[65536];
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) overflowed = true;
        if (event->wd < 0 || (event->mask & IN_IGNORED) || !(event->mask & kChangeEvents)) continue;
        batch.push_back(
            {event->wd, event->len > 0 ? std::string(event->name) : std::string(), (event->mask & kNameEvents) != 0});
      }
    }
    return true;
  }

  // Waits a moment for the rest of a change's events; ends early when the feed stops.
  WaitEnd gather_or_stop() {
    pollfd stop{stop_event.get(), POLLIN, 0};
    return ::poll(&stop, 1, kGatherMilliseconds) > 0 ? WaitEnd::Stopped : WaitEnd::Input;
  }

  void run() {
    for (;;) {
      const WaitEnd woken = wait_for_input_or_stop(inotify.get(), stop_event.get());
      if (woken == WaitEnd::Stopped) return;
      if (woken == WaitEnd::Failed) return fail_for_good();
      if (gather_or_stop() == WaitEnd::Stopped) return;
      std::vector<FolderChange> batch;
      bool overflowed = false;
      const bool read = read_batch(batch, overflowed);
      merge_same(batch);
      if (!batch.empty()) handler(batch, false);
      if (!read) return fail_for_good();
      if (overflowed) handler({}, true);
    }
  }
};

FolderChangeFeed::FolderChangeFeed(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void FolderChangeFeed::stop() {
  const std::uint64_t one = 1;
  (void)!::write(impl_->stop_event.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

FolderChangeFeed::~FolderChangeFeed() { stop(); }

Result<std::unique_ptr<FolderChangeFeed>> FolderChangeFeed::start(FolderChangeHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->inotify = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->inotify) return fail(last_os_error());
  impl->stop_event = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!impl->stop_event) return fail(last_os_error());
  impl->handler = std::move(handler);
  Impl* running = impl.get();
  impl->thread = std::thread([running] { running->run(); });
  return std::unique_ptr<FolderChangeFeed>(new FolderChangeFeed(std::move(impl)));
}

int FolderChangeFeed::watch(int folder_fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(folder_fd);
  return inotify_add_watch(impl_->inotify.get(), path.c_str(), kWatchedEvents);
}

bool FolderChangeFeed::working() const { return impl_->working.load(); }

void FolderChangeFeed::unwatch(int folder) {
  if (folder >= 0) (void)inotify_rm_watch(impl_->inotify.get(), folder);
}

}  // namespace vostal::cloud
