// Threads of the application: detached ones that run to their own end, and jobs that a
// caller waits for. A job that throws is answered the same way wherever it runs.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace vostal {

// Starts the body on a new detached thread. A thread that cannot be started leaves the
// application no way on: the process ends with a message on standard error.
void spawn_detached(std::move_only_function<void()> body);

// Runs the body on a new thread and waits for its end. The caller holds no lock of the
// application while it waits. A thread that cannot be started ends the process, as above.
void run_on_own_thread_and_wait(std::move_only_function<void()> body);

// "the background job stopped unexpectedly: <what>", the answer to a job that threw.
std::string job_stopped_text(std::string_view what);

// The body's own answer, or `stopped(job_stopped_text(...))` when it throws.
template <class Body, class Stopped>
auto run_job_body_catching(Body&& body, Stopped&& stopped) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return stopped(job_stopped_text(e.what()));
  } catch (...) {
    return stopped(job_stopped_text("unknown error"));
  }
}

}  // namespace vostal
