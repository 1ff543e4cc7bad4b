// Detached threads of the application, and threads waited for.
#include "threads.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace vostal {

namespace {

// Prints the reason to standard error, then aborts. Being noreturn lets the callers' catch blocks
// end without returning or yielding a thread.
[[noreturn]] void no_thread(const std::system_error& e) {
  std::fprintf(stderr, "vostal: a thread could not be started: %s\n", e.what());
  std::abort();
}

}  // namespace

void spawn_detached(std::move_only_function<void()> body) {
  try {
    // Detached within the same statement, so the temporary std::thread is never destroyed while
    // joinable, which would call std::terminate.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    no_thread(e);
  }
}

void run_on_own_thread_and_wait(std::move_only_function<void()> body) {
  // Declared outside the try so it can be joined after it; join is reached only once the thread
  // started, since no_thread aborts.
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    no_thread(e);
  }
  thread.join();
}

std::string job_stopped_text(std::string_view what) {
  std::string text = "the background job stopped unexpectedly: ";
  text.append(what);
  return text;
}

}  // namespace vostal
