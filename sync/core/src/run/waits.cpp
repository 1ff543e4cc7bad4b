// Power and schedule waits.
#include "run/waits.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>

#include "lib/text.h"

namespace vostal {

namespace {

// Seconds in one schedule minute when VOSTAL_SYNC_MINUTE is unset or cannot be read.
constexpr std::uint64_t kDefaultMinute = 60;
// Under "every" no single wait runs longer than this; the loop then looks at the schedule again.
constexpr std::uint64_t kLongestScheduleLook = 3600;  // seconds

// Takes one optional leading '+', then ASCII digits only: "+90" gives 90, while "", "+", "-5",
// "1.5" and any value past the uint64 range give none.
std::optional<std::uint64_t> parse_minute(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Guards value * 10 + digit against wrapping: it exceeds the maximum exactly when value > (max
    // - digit) / 10 in integer division.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Gives the uint64 maximum instead of wrapping around; a zero factor gives 0.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Seconds as a clock duration; beyond what the clock can count, its largest span.
Clock::Duration seconds_duration(std::uint64_t seconds) {
  // The most whole seconds the clock's duration type holds; larger counts are clamped to it so the
  // cast to int64 cannot turn negative.
  constexpr auto kMaxSeconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::Duration::max()).count());
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMaxSeconds)));
}

// The hours go into the wait as stored, not reduced modulo 24.
StatusWait wait_of(const Config& config, std::string why, std::optional<std::uint64_t> at) {
  return StatusWait{std::move(why), at, config.when.from, config.when.to};
}

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// When localtime_r fails, the time of day counts as 0:00:00.
TimeOfDay local_time_of_day(const Clock& clock) {
  const std::time_t seconds = static_cast<std::time_t>(clock.unix_nanos() / 1'000'000'000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

// The end hour is outside the window. With f=9, t=17: h=9 is inside and h=17 is not. With f=22,
// t=6: h=23 and h=3 are inside, h=6 is not.
bool inside_window(std::uint32_t f, std::uint32_t t, std::uint32_t h) {
  if (f < t) return f <= h && h < t;
  return h >= f || h < t;  // the window runs over midnight
}

// Both hours are taken modulo 24, so 24 counts as 0; equal hours mean no window at all.
std::optional<PlannedWait> hours_wait(const Config& config, const Clock& clock) {
  const std::uint32_t f = config.when.from % 24;
  const std::uint32_t t = config.when.to % 24;
  if (f == t) return std::nullopt;  // allowed all day
  const TimeOfDay now = local_time_of_day(clock);
  const auto h = static_cast<std::uint32_t>(now.hour);
  if (inside_window(f, t, h)) return std::nullopt;
  // Seconds until hour f, less what has passed of the current hour. At 7:30:15 with f=9,
  // (9+24-7)%24=2 gives 7200-1815=5385.
  const std::int64_t until_open = static_cast<std::int64_t>((f + 24 - h) % 24) * 3600 - (now.minute * 60 + now.second);
  const auto d = static_cast<std::uint64_t>(std::max<std::int64_t>(until_open, 1));
  // With the default minute, the worker sleeps at most 600 seconds before it checks the clock
  // again. "at" is still the opening time itself.
  const std::uint64_t look = std::min(saturating_multiply(10, sync_minute()), d);
  return PlannedWait{wait_of(config, "hours", unix_now(clock) + d), seconds_duration(look)};
}

std::optional<PlannedWait> every_wait(const Config& config, std::optional<Clock::Instant> next_due,
                                      const Clock& clock) {
  // With no due time, or one already reached, a pass may run now.
  if (!next_due) return std::nullopt;
  const Clock::Duration left = *next_due - clock.now();
  if (left <= Clock::Duration::zero()) return std::nullopt;
  // The whole seconds are truncated, so "at" can fall up to a second before the due instant.
  const auto whole = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
  const Clock::Duration duration = std::min<Clock::Duration>(left, std::chrono::seconds(kLongestScheduleLook));
  return PlannedWait{wait_of(config, "every", unix_now(clock) + whole), duration};
}

}  // namespace

// The variable is read on each call; an unreadable value falls back to 60.
std::uint64_t sync_minute() {
  const char* value = std::getenv("VOSTAL_SYNC_MINUTE");
  if (!value) return kDefaultMinute;
  return parse_minute(value).value_or(kDefaultMinute);
}

std::uint64_t unix_now(const Clock& clock) {
  const std::int64_t nanos = clock.unix_nanos();
  // A wall time before 1970 gives 0 rather than a wrapped huge number.
  if (nanos < 0) return 0;
  return static_cast<std::uint64_t>(nanos / 1'000'000'000);
}

std::optional<PlannedWait> power_wait(const Config& config, const PowerQuery& query) {
  // With the battery option off there is never a power wait.
  if (!config.battery) return std::nullopt;
  std::optional<std::string> why;
  const char* forced = std::getenv("VOSTAL_SYNC_BATTERY");
  // A set, valid UTF-8 variable overrides the system: "1" means battery, and any other value means
  // no wait. An unset or invalid one leaves the question to the query.
  if (forced && is_valid_utf8(forced)) {
    if (std::string_view(forced) == "1") why = "battery";
  } else if (auto power = query()) {
    // Running on battery takes precedence; low power mode only counts while on mains.
    if (!power->on_mains) {
      why = "battery";
    } else if (power->saver_on) {
      why = "lowpower";
    }
  }
  if (!why) return std::nullopt;
  // A power wait has no planned time and lasts one schedule minute, after which power is asked
  // about again.
  return PlannedWait{wait_of(config, *why, std::nullopt), seconds_duration(sync_minute())};
}

std::optional<PlannedWait> schedule_wait(const Config& config, std::optional<Clock::Instant> next_due,
                                         const Clock& clock) {
  const std::string& mode = config.when.mode;
  // A manual schedule waits an hour at a time, with no planned time to show.
  if (mode == "manual") return PlannedWait{wait_of(config, "manual", std::nullopt), std::chrono::seconds(3600)};
  if (mode == "every") return every_wait(config, next_due, clock);
  if (mode == "hours") return hours_wait(config, clock);
  // Any other mode, the empty one included, means no wait.
  return std::nullopt;
}

}  // namespace vostal
