// The one-shot web server of the browser sign-in: a listener on 127.0.0.1,
// its connections, and reading one request within a time budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace vostal {

// An owned socket, closed on every way out; close-on-exec from its creation.
using Socket = UniqueFd;

class LoopbackListener {
 public:
  // Binds 127.0.0.1 at a port the system chooses.
  static Result<LoopbackListener> bind_loopback();

  std::uint16_t port() const { return port_; }
  int fd() const { return socket_.get(); }
  // Accepting then never waits: the caller naps between attempts on its clock.
  Result<void> make_nonblocking();
  // One waiting connection, blocking and close-on-exec; none when nobody waits
  // or the accept fails.
  std::optional<Socket> accept_connection();

 private:
  LoopbackListener(Socket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

  Socket socket_;
  std::uint16_t port_ = 0;
};

inline constexpr std::size_t request_buffer_size = 8192;
inline constexpr Clock::Duration request_budget = std::chrono::seconds(5);

// Reads one request: until an empty line ends its head, the buffer is full, the
// peer closes, a read fails, or `budget` of the clock's time has gone by since
// the call began (all reads together, so a trickling peer gets no more).
std::string read_request(const Socket& connection, Clock& clock, Clock::Duration budget = request_budget);

// Sends the bytes whole; a peer that went away is no error and raises no signal.
void send_quietly(const Socket& connection, std::string_view bytes);

}  // namespace vostal
