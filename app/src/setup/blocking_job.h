// Long jobs of the asynchronous page commands (the sign-in, the first plan): each runs on
// a thread of its own and the command waits for it holding no lock of the application.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/error.h"

namespace vostal {

// The description of a job that ended abnormally (it threw) instead of with an answer.
inline std::string job_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return std::string("The task ended unexpectedly: ") + e.what();
  } catch (...) {
    return "The task ended unexpectedly.";
  }
}

// Runs the job on a new thread and waits for it. A `SyncError` becomes its user text, a
// job that throws becomes the description of that failure.
template <class T>
std::expected<T, std::string> run_blocking_job(std::move_only_function<Result<T>()> job) {
  std::packaged_task<Result<T>()> task(std::move(job));
  std::future<Result<T>> outcome = task.get_future();
  try {
    std::thread(std::move(task)).join();
  } catch (const std::system_error& e) {
    // No thread, no way on: the same end as every other thread of the application.
    std::fprintf(stderr, "vostal: a thread could not be started: %s\n", e.what());
    std::abort();
  }
  try {
    Result<T> result = outcome.get();
    if (!result) return std::unexpected(sync_error_text(result.error()));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  } catch (...) {
    return std::unexpected(job_failure_text(std::current_exception()));
  }
}

}  // namespace vostal
