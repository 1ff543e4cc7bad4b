// The crash points: one name compared at each step, nothing else.
#include "cloud/crash_points.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vostal::cloud {

namespace {
std::atomic<const char*> g_stop_at{nullptr};
}  // namespace

void crash_point(const char* step) {
  const char* stop_at = g_stop_at.load(std::memory_order_relaxed);
  if (stop_at && std::strcmp(stop_at, step) == 0) _exit(kCrashPointStatus);
}

void stop_at_crash_point(const char* step) { g_stop_at.store(step); }

}  // namespace vostal::cloud
