// Threads of the application that run to their own end and are never joined.
#pragma once

#include <functional>

namespace vostal {

// Starts the body on a new detached thread. A thread that cannot be started leaves the
// application no way on: the process ends with a message on standard error.
void spawn_detached(std::move_only_function<void()> body);

}  // namespace vostal
