// User texts of sync errors.
#include "ground/error.h"

#include <cerrno>
#include <cstring>

namespace vostal {

// Gives the C library's text for an errno value, or "Unknown error" when strerror_r returns null.
std::string os_error_message(int errno_value) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  return msg ? std::string(msg) : std::string("Unknown error");
}

// An Io error keeps status 0 and the errno value, with a text such as "<system text> (os error
// 2)".
SyncError SyncError::io(int errno_value) {
  return {ErrorKind::Io, 0, errno_value,
          os_error_message(errno_value) + " (os error " + std::to_string(errno_value) + ")"};
}

// Reads errno at the call, so it must come straight after the failing call, before anything else
// can overwrite errno.
SyncError last_os_error() { return SyncError::io(errno); }

std::string sync_error_text(const SyncError& e) {
  switch (e.kind) {
    case ErrorKind::Offline:
      return "No connection to vostal (" + e.text + ").";
    case ErrorKind::SignedOut:
      return "This computer is signed out of vostal. Sign in again.";
    case ErrorKind::Full:
      return "Your vostal is full.";
    case ErrorKind::Server:
      return "vostal answered " + std::to_string(e.status) + ": " + e.text;
    case ErrorKind::Io:
      return e.text;
    case ErrorKind::Db:
      return "The app's own notes could not be read or written: " + e.text;
    case ErrorKind::Message:
      return e.text;
  }
  // Reached only when the kind holds a value outside the enumerators; the raw text is shown then.
  return e.text;
}

}  // namespace vostal
