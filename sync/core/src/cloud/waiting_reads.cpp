// Waiting reads and the fetches that serving threads wait for, with the interrupts that end them.
#define FUSE_USE_VERSION 312

#include "cloud/waiting_reads.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>

#include "cloud/cloud_fetch.h"

namespace vostal::cloud {

namespace {

// libfuse calls an interrupt handler at once, on the thread that registers it, when the
// interrupt came first; the request must not be answered from there, as libfuse still holds it.
thread_local bool t_registering = false;
thread_local bool t_interrupted_at_once = false;

// Registers `handler` for the request's interrupts; whether the request was interrupted already.
bool on_interrupt(fuse_req_t req, fuse_interrupt_func_t handler, void* data) {
  t_registering = true;
  t_interrupted_at_once = false;
  fuse_req_interrupt_func(req, handler, data);
  t_registering = false;
  return std::exchange(t_interrupted_at_once, false);
}

}  // namespace

std::expected<std::uint64_t, int> WaitingReads::add(fuse_req_t req) {
  std::shared_lock session(session_);
  if (stopped_) return std::unexpected(EIO);
  std::uint64_t key = 0;
  {
    std::lock_guard lock(mu_);
    key = ++next_key_;
    reads_.emplace(key, req);
  }
  // Registered with the read in place, so that an interrupt from now on finds it.
  if (on_interrupt(req, &WaitingReads::interrupted, this)) {
    if (take(key)) return std::unexpected(EINTR);
  }
  return key;
}

void WaitingReads::interrupted(fuse_req_t req, void* self) {
  if (t_registering) {
    t_interrupted_at_once = true;
    return;
  }
  auto& reads = *static_cast<WaitingReads*>(self);
  // The session lives while a thread serves it: no need to hold it here. A read answered
  // meanwhile (its fetch ended, the session stopped) is no longer in the table.
  {
    std::lock_guard lock(reads.mu_);
    auto it = reads.reads_.begin();
    while (it != reads.reads_.end() && it->second != req) ++it;
    if (it == reads.reads_.end()) return;
    reads.reads_.erase(it);
  }
  fuse_reply_err(req, EINTR);
}

fuse_req_t WaitingReads::take(std::uint64_t key) {
  std::lock_guard lock(mu_);
  auto it = reads_.find(key);
  if (it == reads_.end()) return nullptr;
  fuse_req_t req = it->second;
  reads_.erase(it);
  return req;
}

void WaitingReads::stop() {
  std::unique_lock session(session_);
  stopped_ = true;
  std::lock_guard lock(mu_);
  for (auto& [key, req] : reads_) fuse_reply_err(req, EIO);
  reads_.clear();
}

namespace {

// What a serving thread waits for: the fetch's outcome, or an interrupt. Shared with the fetch,
// which may end after the wait.
struct FetchWait {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<Result<void>> outcome;
  bool interrupted = false;
  // The waiting thread woke and answers the request itself: a later interrupt leaves it alone.
  bool claimed = false;
  bool answered = false;  // the handler answered EINTR: the request is gone
};

// The thread that waits may be the one running the download (see CallbackRuns), so the handler
// answers the request itself, unless the waiting thread took it first.
void answer_interrupted(fuse_req_t req, void* data) {
  auto& wait = *static_cast<FetchWait*>(data);
  if (t_registering) {
    t_interrupted_at_once = true;
    return;
  }
  std::unique_lock lock(wait.mu);
  wait.interrupted = true;
  wait.changed.notify_all();
  if (wait.claimed) return;
  wait.answered = true;
  lock.unlock();
  fuse_reply_err(req, EINTR);
}

}  // namespace

Result<void> fetch_for_request(fuse_req_t req, const std::filesystem::path& path, std::uint64_t offset,
                               std::int64_t length, bool& answered) {
  answered = false;
  auto wait = std::make_shared<FetchWait>();
  const bool interrupted_at_once = on_interrupt(req, answer_interrupted, wait.get());
  if (!interrupted_at_once) {
    fetch_content_then(path, offset, length, [wait](Result<void> outcome) {
      std::lock_guard lock(wait->mu);
      wait->outcome = std::move(outcome);
      wait->changed.notify_all();
    });
  }
  Result<void> result;
  {
    std::unique_lock lock(wait->mu);
    wait->changed.wait(lock, [&] { return interrupted_at_once || wait->outcome || wait->interrupted; });
    if (wait->answered) {
      answered = true;
      return fail(SyncError::io(EINTR));
    }
    wait->claimed = true;
    result = wait->outcome ? *wait->outcome : fail(SyncError::io(EINTR));
  }
  // No call of the handler follows once this returns: `wait` is not the request's after it.
  fuse_req_interrupt_func(req, nullptr, nullptr);
  return result;
}

}  // namespace vostal::cloud
