/*
 * Polls the input descriptor and the stop eventfd together with no timeout, starting over when a
 * signal interrupts.
 */
#include "platform/stoppable_wait.h"

#include <poll.h>

#include <cerrno>

namespace vostal {

WaitEnd wait_for_input_or_stop(int input_fd, int stop_event) {
  for (;;) {
    pollfd waits[2] = {{input_fd, POLLIN, 0}, {stop_event, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return WaitEnd::Failed;
    }
    // When both are ready at once, the stop wins over input.
    return waits[1].revents ? WaitEnd::Stopped : WaitEnd::Input;
  }
}

}  // namespace vostal
