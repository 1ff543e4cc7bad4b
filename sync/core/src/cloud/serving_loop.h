// The threads that serve a FUSE session's requests.
//
// One thread at a time waits for the next request: the listener. The others wait for their turn
// in this process, so that the kernel has only the listener to hand a request to and wakes no
// other thread for it. Before the listener sleeps it looks for the next request for a short
// while: a program that goes through many files asks again within a fraction of a millisecond,
// and waking a thread that sleeps on another processor costs more than that look.
//
// A listener that takes a request while others are already waiting in the kernel hands
// listening on to another thread and serves the request beside it; one that finds no other
// serves the request itself and listens again after it, without waking any thread. A request
// served so that takes longer than a watch period (a download from a slow drive, a slow disk)
// has listening handed on by the watch, so that it never keeps the others waiting for longer.
#pragma once

#include <chrono>
#include <cstddef>

struct fuse_session;

namespace vostal::cloud {

struct ServingLimits {
  // Threads serving requests at once, the listener among them.
  std::size_t most_threads = 256;
  // Threads kept waiting for their turn after a burst; the others end.
  std::size_t kept_waiting = 16;
  // How long the listener looks for the next request before it sleeps.
  std::chrono::microseconds look_for{200};
  // How long a listener serves one request before the watch hands listening on.
  std::chrono::microseconds watch_period{2000};
};

// Serves the session's requests until it ends: the kernel's connection went (the folder was
// unmounted) or fuse_session_exit was called and the listener woke. Returns once every serving
// thread has ended: 0, or the error that ended it (a negative errno).
int serve_session(fuse_session* session, const ServingLimits& limits);

}  // namespace vostal::cloud
