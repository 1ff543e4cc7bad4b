// A thread's wait for input that another thread can end: the input's descriptor and an
// eventfd written once to stop.
#pragma once

namespace vostal {

enum class WaitEnd { Input, Stopped, Failed };

// Waits, through interruptions, until the descriptor has input or the stop event was written.
WaitEnd wait_for_input_or_stop(int input_fd, int stop_event);

}  // namespace vostal
