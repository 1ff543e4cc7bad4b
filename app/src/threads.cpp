// Detached threads of the application.
#include "threads.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vostal {

void spawn_detached(std::move_only_function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "vostal: a thread could not be started: %s\n", e.what());
    std::abort();
  }
}

}  // namespace vostal
