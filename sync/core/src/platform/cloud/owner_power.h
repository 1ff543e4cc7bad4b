// The owner's own power over files of theirs that have no permission bits for them, from one
// standing helper process of the layer's. The helper lives in a user namespace of its own in
// which only the owner's ids are mapped: there it holds the capabilities that pass permission
// bits by, for files of the owner's id and group alone, and no others. It makes only the calls
// below, asked over a socket of its own; descriptors go both ways with the messages. It is made
// at the first call, made again if it dies, and ends when this process's end of its socket
// closes (this process ends). A child made by fork starts a helper of its own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vostal::cloud::owner {

// What a call did as the owner: its result (a descriptor, a size, 0) and errno when it failed.
struct Outcome {
  long result = -1;
  int error = 0;
};

// Each call gives nothing where the owner's power cannot be had here (no user namespaces, or
// the helper could not map the owner's ids): then nothing ran. Paths are taken as this process
// sees them, "/proc/self/fd/N/..." among them.

// open(path, flags): the result is a descriptor of this process's (close-on-exec).
std::optional<Outcome> open(const std::string& path, int flags);

// fsetxattr(fd, name, value) and fremovexattr(fd, name).
std::optional<Outcome> set_attribute(int fd, const char* name, std::string_view value);
std::optional<Outcome> remove_attribute(int fd, const char* name);

// lgetxattr(path, name) into `value` (resized to what was read).
std::optional<Outcome> get_attribute(const std::string& path, const char* name, std::string& value);

// Whether the helper answers here.
bool available();

// The helper's process id in this process, 0 while there is none (for tests).
pid_t helper_pid();

}  // namespace vostal::cloud::owner
