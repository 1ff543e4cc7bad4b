// The answer to a background job that throws, the same wherever the job runs.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vostal {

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
