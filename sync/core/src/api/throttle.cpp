// Pacing by reservation: each call books its own slot and waits for its start.
#include "api/throttle.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vostal {

namespace {

using namespace std::chrono_literals;

// An idle throttle lends at most this much of its rate.
constexpr Clock::Duration idle_credit = 500ms;

// A slot longer than this is no different to a waiting user; capping it keeps
// the nanosecond count far from overflow for absurd byte counts.
constexpr double longest_slot_seconds = 365.0 * 24 * 3600;

Clock::Duration slot_length(std::uint64_t n, std::uint64_t rate) {
  double seconds = static_cast<double>(n) / static_cast<double>(rate);
  seconds = std::min(seconds, longest_slot_seconds);
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

Clock::Instant reserve(Throttle& throttle, Clock::Instant now, Clock::Duration length) {
  std::lock_guard lock(throttle.next_due_mutex);
  Clock::Instant earliest = now - idle_credit;
  Clock::Instant start = throttle.next_due && *throttle.next_due > earliest ? *throttle.next_due : earliest;
  throttle.next_due = start + length;
  return start;
}

}  // namespace

std::uint64_t rate_from_kbps(std::uint64_t kbps) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  return kbps > largest / 1024 ? largest : kbps * 1024;
}

void throttle_take(Throttle& throttle, std::uint64_t n) {
  std::uint64_t rate = throttle.rate.load(std::memory_order_relaxed);
  if (n == 0 || rate == 0) return;
  Clock::Instant now = throttle.clock->now();
  Clock::Instant start = reserve(throttle, now, slot_length(n, rate));
  if (start > now) throttle.clock->sleep_for(start - now);
}

std::size_t ThrottledReader::read(char* buffer, std::size_t length) {
  std::size_t n = std::min({length, left_, throttle_chunk});
  if (n == 0) return 0;
  throttle_take(*up_, n);
  std::memcpy(buffer, bytes_.data() + (bytes_.size() - left_), n);
  left_ -= n;
  return n;
}

}  // namespace vostal
