// Every thread of the program starts here, so that a failure to start one ends it one way.
#include "platform/threads.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace vostal {

namespace {

[[noreturn]] void end_without_a_thread(const std::system_error& e) {
  std::fprintf(stderr, "vostal: a thread could not be started: %s\n", e.what());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

void spawn_detached(std::move_only_function<void()> body) { spawn_joinable(std::move(body)).detach(); }

std::thread spawn_joinable(std::move_only_function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    end_without_a_thread(e);
  }
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vostal
