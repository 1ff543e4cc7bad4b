// The serving threads of a FUSE session: the listener, the threads waiting for their turn, the
// requests the listener serves itself, the hand-over of listening and the watch over it.
#define FUSE_USE_VERSION 312

#include "cloud/serving_loop.h"

#include <fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vostal::cloud {

namespace {

// After this many requests in a row taken while no other was served or waiting, the loop is
// quiet again.
constexpr int kQuietAfter = 32;

struct Loop {
  fuse_session* session = nullptr;
  ServingLimits limits;
  std::mutex mu;
  std::condition_variable turn;   // a thread waiting for its turn may listen now
  std::condition_variable watch;  // the watch has a listener's request to time
  std::condition_variable ended;  // the last thread ended
  // Busy: requests came faster than one thread serves them. Every free thread listens, as the
  // kernel hands each request to one of them. Quiet: one listens, and serves what it takes.
  bool busy = false;
  int quiet_takes = 0;
  std::size_t listeners = 0;  // threads reading the next request, or looking for it
  std::size_t serving = 0;    // threads serving a request
  bool over = false;          // the session ended: every thread ends
  std::size_t threads = 0;    // serving threads started and not yet ended
  std::size_t waiting = 0;    // of them, waiting for their turn
  bool watch_running = false;
  // The requests the quiet listener served itself, numbered; whether it serves one now, and the
  // last one whose listening the watch handed on.
  std::uint64_t served_by_listener = 0;
  bool listener_serving = false;
  std::uint64_t handed_on = 0;
  bool watch_timing = false;  // the watch wakes every period rather than waiting to be told
  int error = 0;
};

void serve(const std::shared_ptr<Loop>& loop);
void keep_watch(const std::shared_ptr<Loop>& loop);

// Holds loop.mu. Serving threads take no signal: the program's own threads do.
bool start_thread(const std::shared_ptr<Loop>& loop, void (*body)(const std::shared_ptr<Loop>&)) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  bool started = true;
  try {
    std::thread([loop, body] { body(loop); }).detach();
    ++loop->threads;
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

// Holds loop.mu. Listening goes to a thread waiting for its turn, or to a new one. With no
// thread to be had, whoever serves next listens after it, as before it.
void hand_listening_on(const std::shared_ptr<Loop>& loop) {
  if (loop->waiting > 0)
    loop->turn.notify_one();
  else if (loop->threads < loop->limits.most_threads)
    start_thread(loop, serve);
}

bool request_waits(int fd) {
  pollfd device{fd, POLLIN, 0};
  return poll(&device, 1, 0) > 0;
}

// Looks for a request for a short while, then reads the next one, sleeping until it comes.
// Only the listener reads, so a request the look saw is still there for the read.
int next_request(Loop& loop, fuse_buf& buf, bool look) {
  if (look && loop.limits.look_for.count() > 0) {
    const int fd = fuse_session_fd(loop.session);
    const auto until = std::chrono::steady_clock::now() + loop.limits.look_for;
    while (!request_waits(fd) && std::chrono::steady_clock::now() < until) {
    }
  }
  return fuse_session_receive_buf(loop.session, &buf);
}

// A request begins with its length and its operation, 32 bits each (the kernel's protocol).
std::uint32_t operation_of(const fuse_buf& buf) {
  if ((buf.flags & FUSE_BUF_IS_FD) || buf.mem == nullptr || buf.size < 2 * sizeof(std::uint32_t)) return 0;
  std::uint32_t operation = 0;
  std::memcpy(&operation, static_cast<const char*>(buf.mem) + sizeof(std::uint32_t), sizeof operation);
  return operation;
}

// Forgetting and letting go of a file or folder are short and never wait for the drive, and the
// program that asked goes on without waiting for the answer: the listener serves them itself
// even while others wait behind them.
bool is_short(const fuse_buf& buf) {
  constexpr std::uint32_t kForget = 2, kRelease = 18, kReleaseDir = 29, kBatchForget = 42;
  const std::uint32_t operation = operation_of(buf);
  return operation == kForget || operation == kRelease || operation == kReleaseDir || operation == kBatchForget;
}

// Holds loop.mu. Ends the session for every thread.
void end_loop(Loop& loop, int error) {
  if (error < 0) loop.error = error;
  loop.over = true;
  loop.turn.notify_all();
  loop.watch.notify_all();
}

// Holds loop.mu. Whether a thread may listen now: while busy any, while quiet only one.
bool may_listen(const Loop& loop) { return loop.busy || (loop.listeners == 0 && !loop.listener_serving); }

// Holds loop.mu. A request was taken: others waiting in the kernel make the loop busy; many in a
// row taken while nothing else went on make it quiet again.
void note_take(Loop& loop, bool others_wait) {
  const bool alone = !others_wait && loop.serving == 0;
  if (!alone) {
    loop.quiet_takes = 0;
    if (!loop.busy && others_wait) {
      loop.busy = true;
      loop.turn.notify_all();
    }
  } else if (loop.busy && ++loop.quiet_takes >= kQuietAfter) {
    loop.busy = false;
    loop.quiet_takes = 0;
  }
}

// Holds loop.mu, and again after.
void serve_request(Loop& loop, std::unique_lock<std::mutex>& lock, const fuse_buf& buf) {
  ++loop.serving;
  lock.unlock();
  fuse_session_process_buf(loop.session, &buf);
  lock.lock();
  --loop.serving;
}

// Holds loop.mu, and again after. The quiet listener serves a request itself, timed by the
// watch, and listens again after it unless the watch handed listening on meanwhile.
void serve_as_listener(Loop& loop, std::unique_lock<std::mutex>& lock, const fuse_buf& buf) {
  const std::uint64_t number = ++loop.served_by_listener;
  loop.listener_serving = true;
  if (!loop.watch_timing) {
    loop.watch_timing = true;
    loop.watch.notify_one();
  }
  serve_request(loop, lock, buf);
  if (loop.handed_on != number) loop.listener_serving = false;
}

void serve(const std::shared_ptr<Loop>& loop) {
  fuse_buf buf{};
  std::unique_lock lock(loop->mu);
  while (!loop->over) {
    if (!may_listen(*loop)) {
      if (loop->waiting >= loop->limits.kept_waiting) break;
      ++loop->waiting;
      loop->turn.wait(lock);
      --loop->waiting;
      continue;
    }
    // While busy the others listen too: looking would only take a processor from them.
    const bool look = !loop->busy;
    ++loop->listeners;
    lock.unlock();
    const int got = next_request(*loop, buf, look);
    const bool others_wait = got > 0 && !is_short(buf) && request_waits(fuse_session_fd(loop->session));
    lock.lock();
    --loop->listeners;
    if (got == -EINTR || got == -EAGAIN) continue;
    if (got <= 0 || loop->over) {
      end_loop(*loop, got);
      lock.unlock();
      fuse_session_exit(loop->session);
      lock.lock();
      break;
    }
    if (!is_short(buf)) note_take(*loop, others_wait);
    if (loop->busy || !loop->watch_running) {
      // No thread may be left listening while this one serves.
      if (loop->listeners == 0) hand_listening_on(loop);
      serve_request(*loop, lock, buf);
    } else {
      serve_as_listener(*loop, lock, buf);
    }
  }
  --loop->threads;
  if (loop->threads == 0) loop->ended.notify_all();
  lock.unlock();
  std::free(buf.mem);
}

// Wakes every period while the listener serves requests itself; a request it still serves
// after a whole period gets listening handed on. Waits to be told once a period went by
// without any.
void keep_watch(const std::shared_ptr<Loop>& loop) {
  std::unique_lock lock(loop->mu);
  while (!loop->over) {
    if (!loop->watch_timing) {
      loop->watch.wait(lock);
      continue;
    }
    const std::uint64_t seen = loop->served_by_listener;
    const bool serving = loop->listener_serving;
    const auto until = std::chrono::steady_clock::now() + loop->limits.watch_period;
    while (!loop->over && loop->watch.wait_until(lock, until) == std::cv_status::no_timeout) {
    }
    if (loop->over) break;
    if (loop->listener_serving && serving && loop->served_by_listener == seen && loop->handed_on != seen) {
      loop->handed_on = seen;
      loop->listener_serving = false;
      hand_listening_on(loop);
    } else if (!loop->listener_serving && loop->served_by_listener == seen) {
      loop->watch_timing = false;
    }
  }
  loop->watch_running = false;
  --loop->threads;
  if (loop->threads == 0) loop->ended.notify_all();
}

}  // namespace

int serve_session(fuse_session* session, const ServingLimits& limits) {
  auto loop = std::make_shared<Loop>();
  loop->session = session;
  loop->limits = limits;
  if (loop->limits.most_threads == 0) loop->limits.most_threads = 1;
  std::unique_lock lock(loop->mu);
  // Without the watch the listener serves nothing itself: every request goes beside the others.
  loop->watch_running = start_thread(loop, keep_watch);
  if (!start_thread(loop, serve)) {
    end_loop(*loop, -EAGAIN);
    loop->ended.wait(lock, [&] { return loop->threads == 0; });
    return -EAGAIN;
  }
  loop->ended.wait(lock, [&] { return loop->threads == 0; });
  return loop->error;
}

}  // namespace vostal::cloud
