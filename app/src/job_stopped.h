// The answer to a background job that throws, the same wherever the job runs.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ground/error.h"
#include "refusal.h"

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

// A long step of a background command, run on the job's own thread: a `SyncError` becomes
// its user text, a step that throws becomes "the background job stopped unexpectedly: <what>".
template <class T, class Step>
AppResult<T> run_job_step(Step&& step) {
  return run_job_body_catching(
      [&]() -> AppResult<T> {
        Result<T> result = step();
        if (!result) return refuse_error(result.error());
        if constexpr (std::is_void_v<T>) {
          return {};
        } else {
          return std::move(*result);
        }
      },
      [](std::string text) -> AppResult<T> { return refuse_text(std::move(text)); });
}

}  // namespace vostal
