// POSIX sockets for the sign-in's loopback web server. Everything is
// close-on-exec and sent with MSG_NOSIGNAL: a browser that hangs up early
// must never end the program.
#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vostal {

namespace {

constexpr int listen_backlog = 128;
// How long one wait for request bytes naps before the budget is looked at again.
constexpr Clock::Duration read_nap = std::chrono::milliseconds(10);

bool has_empty_line(std::string_view bytes) { return bytes.find("\r\n\r\n") != std::string_view::npos; }

// Whether bytes (or the peer's close) are ready, without waiting.
bool readable_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, 0);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // let the read report it
  }
}

}  // namespace

Result<LoopbackListener> LoopbackListener::bind_loopback() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(last_os_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(last_os_error());
  }
  if (::listen(socket.get(), listen_backlog) != 0) return fail(last_os_error());
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail(last_os_error());
  return LoopbackListener(std::move(socket), ntohs(bound.sin_port));
}

Result<void> LoopbackListener::make_nonblocking() {
  int flags = ::fcntl(socket_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(last_os_error());
  return {};
}

std::optional<Socket> LoopbackListener::accept_connection() {
  // accept4 without SOCK_NONBLOCK: the connection is blocking whatever the listener is.
  Socket connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return std::nullopt;
  return connection;
}

std::string read_request(const Socket& connection, Clock& clock, Clock::Duration budget) {
  const Clock::Instant give_up = clock.now() + budget;
  std::string request;
  char buffer[request_buffer_size];
  while (request.size() < request_buffer_size && !has_empty_line(request)) {
    if (!readable_now(connection.get())) {
      if (clock.now() >= give_up) break;
      clock.sleep_for(read_nap);
      continue;
    }
    ssize_t n = ::recv(connection.get(), buffer, request_buffer_size - request.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

void send_quietly(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vostal
