// The owner's own power over files of theirs that have no permission bits for them, from one
// standing helper process of the layer's. The helper lives in a user namespace of its own in
// which only the owner's ids are mapped: there it holds the capabilities that pass permission
// bits by, for files of the owner's id and group alone, and no others. It makes only the calls
// below, asked over a socket of its own; descriptors go both ways with the messages. It is made
// at the first call, made again if it dies or does not answer in time, and ends when this
// process's end of its socket closes (this process ends). A child made by fork starts a helper of
// its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostal::cloud::owner {

// What a call did as the owner: its result (a descriptor, a size, 0) and errno when it failed.
struct Outcome {
  long result = -1;
  int error = 0;
};

// Each call gives nothing where the owner's power cannot be had here (no user namespaces, the
// helper could not map the owner's ids, or a security module's policy leaves it no power to pass
// permission bits by): then nothing ran. A helper that does not answer within a limit is ended
// and the call fails with ETIMEDOUT. Paths are taken as this process sees them,
// "/proc/self/fd/N/..." among them.

// open(path, flags) of the regular file with this device and inode, and of no other: a link at
// the name is not followed, the open never waits on what the name leads to (O_NONBLOCK is on only
// while opening, unless asked for), and anything else found there fails with ESTALE. The result
// is a descriptor of this process's (close-on-exec).
std::optional<Outcome> open(const std::string& path, int flags, dev_t dev, ino_t ino);

// fsetxattr(fd, name, value) and fremovexattr(fd, name).
std::optional<Outcome> set_attribute(int fd, const char* name, std::string_view value);
std::optional<Outcome> remove_attribute(int fd, const char* name);

// lgetxattr(path, name) into `value` (resized to what was read).
std::optional<Outcome> get_attribute(const std::string& path, const char* name, std::string& value);

// Whether the helper answers here, and its power opens a file of the owner's that has no
// permission bits.
bool available();

// The helper's process id in this process, 0 while there is none (for tests).
pid_t helper_pid();

// For tests: called before each helper is made; a helper for which it answers false is not made,
// as if the system had refused it. An empty one lets every helper be made.
void check_helper_creation_for_tests(std::function<bool()> check);

// For tests: helpers made while this is on give up their capabilities before they serve, as a
// security module's policy may leave them none.
void make_helpers_without_capabilities_for_tests(bool without);

// For tests: how long a call waits for its answer before its helper counts as stuck.
void set_answer_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace vostal::cloud::owner
