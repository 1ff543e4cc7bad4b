// The one error type of the sync side and the result type every fallible operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace vostal {

// Declaration order matters: callers and status codes rely on it.
enum class ErrorKind : std::uint8_t { Offline, SignedOut, Full, Server, Io, Db, Message };

struct SyncError {
  ErrorKind kind = ErrorKind::Message;
  // Server: the HTTP status of the answer.
  std::uint16_t status = 0;
  // Io: the errno behind the error, 0 when the error words itself.
  int os_code = 0;
  // Offline, Server, Message: the payload text. Io: the error's own text
  // ("strerror (os error N)" or a text of its own). Db: SQLite's message.
  std::string text;

  static SyncError offline(std::string what) { return {ErrorKind::Offline, 0, 0, std::move(what)}; }
  static SyncError signed_out() { return {ErrorKind::SignedOut, 0, 0, {}}; }
  static SyncError full() { return {ErrorKind::Full, 0, 0, {}}; }
  static SyncError server(std::uint16_t status, std::string text) {
    return {ErrorKind::Server, status, 0, std::move(text)};
  }
  // An operating-system failure from its errno.
  static SyncError io(int errno_value);
  // An I/O failure that carries a text of its own.
  static SyncError io_text(std::string own_text) { return {ErrorKind::Io, 0, 0, std::move(own_text)}; }
  static SyncError db(std::string sqlite_message) { return {ErrorKind::Db, 0, 0, std::move(sqlite_message)}; }
  static SyncError message(std::string text) { return {ErrorKind::Message, 0, 0, std::move(text)}; }

  bool is(ErrorKind k) const { return kind == k; }
};

// std::expected with nothing added but [[nodiscard]]: a failure that nobody looks at is a fault,
// so dropping a Result must be written out as (void) where it is meant.
template <class T>
class [[nodiscard]] Result : public std::expected<T, SyncError> {
 public:
  using Base = std::expected<T, SyncError>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// Shorthand for returning an error from a function that gives Result<T>.
inline std::unexpected<SyncError> fail(SyncError e) { return std::unexpected<SyncError>(std::move(e)); }

// Builds an Io error from the current errno.
SyncError last_os_error();

// The text the user reads for an error.
std::string sync_error_text(const SyncError& e);

// The operating system's message for an errno, without any suffix.
std::string os_error_message(int errno_value);

}  // namespace vostal
