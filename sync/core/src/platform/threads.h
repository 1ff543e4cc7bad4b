// Starting threads. A thread that cannot be started leaves the program no way on: the
// process ends with a message on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace vostal {

// Starts the body on a new thread that runs to its own end.
void spawn_detached(std::move_only_function<void()> body);

// Starts the body on a new thread for the caller to join.
[[nodiscard]] std::thread spawn_joinable(std::move_only_function<void()> body);

// The cores this process may run on (its affinity), at least one.
std::size_t usable_cores();

}  // namespace vostal
