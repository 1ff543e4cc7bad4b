// Bandwidth limits shared by every transfer of one direction, and the
// reader that paces an upload piece through one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "platform/clock.h"

namespace vostal {

struct Throttle {
  // Bytes per second; 0 means unlimited. Rewritten at any time from any thread.
  std::atomic<std::uint64_t> rate;
  // Where the next reservation may start; none until the first one.
  std::mutex next_due_mutex;
  std::optional<Clock::Instant> next_due;
  Clock* clock;

  explicit Throttle(std::uint64_t bytes_per_second, Clock& time = system_clock())
      : rate(bytes_per_second), clock(&time) {}

  void set_rate(std::uint64_t bytes_per_second) { rate.store(bytes_per_second, std::memory_order_relaxed); }
};

// A KB/s setting as bytes per second; huge settings stay at the largest rate.
std::uint64_t rate_from_kbps(std::uint64_t kbps);

// Reserves time for n bytes and sleeps until the reservation starts.
void throttle_take(Throttle& throttle, std::uint64_t n);

// The largest step a paced transfer moves at once.
inline constexpr std::size_t throttle_chunk = 65536;

// Hands out borrowed bytes in steps of at most 64 KiB, each paid for first.
class ThrottledReader {
 public:
  ThrottledReader(std::span<const char> bytes, Throttle& up) : bytes_(bytes), left_(bytes.size()), up_(&up) {}

  // Copies the next step into buffer; 0 once every byte was read.
  std::size_t read(char* buffer, std::size_t length);
  // Starts again from the first byte (a request sent once more).
  void rewind() { left_ = bytes_.size(); }
  std::size_t left() const { return left_; }

 private:
  std::span<const char> bytes_;
  std::size_t left_;
  Throttle* up_;
};

}  // namespace vostal
