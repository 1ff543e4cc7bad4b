// Long jobs of the asynchronous page commands (the sign-in, the first plan): each runs on
// a thread of its own and the command waits for it holding no lock of the application.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "ground/error.h"
#include "job_stopped.h"
#include "platform/threads.h"

namespace vostal {

// Runs the job on a new thread and waits for it. A `SyncError` becomes its user text, a
// job that throws becomes "the background job stopped unexpectedly: <what>".
template <class T>
std::expected<T, std::string> run_blocking_job(std::move_only_function<Result<T>()> job) {
  using Answer = std::expected<T, std::string>;
  Answer answer = std::unexpected(std::string());
  spawn_joinable([&] {
    answer = run_job_body_catching(
        [&]() -> Answer {
          Result<T> result = job();
          if (!result) return std::unexpected(sync_error_text(result.error()));
          if constexpr (std::is_void_v<T>) {
            return {};
          } else {
            return std::move(*result);
          }
        },
        [](std::string text) -> Answer { return std::unexpected(std::move(text)); });
  }).join();
  return answer;
}

}  // namespace vostal
