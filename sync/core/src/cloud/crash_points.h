// Named steps of the layer's changes of a file where a test may end the process on the spot, as
// a kill would, to show that a stop after any step leaves every file safe. Inert unless a test
// names a step, in a process of its own.
#pragma once

namespace vostal::cloud {

// Ends the process at once (no destructor or handler runs, as under kill -9) when `step` is
// the one a test named.
void crash_point(const char* step);

// For a test's child process: the step at which it ends (exit status kCrashPointStatus).
void stop_at_crash_point(const char* step);
inline constexpr int kCrashPointStatus = 86;

}  // namespace vostal::cloud
