// Pause deadlines, with the local time zone's rules for "tomorrow".
#include "pause/pause_deadline.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/local_time.h"

namespace vostal {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86'400;
constexpr int kMorningHour = 6;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

// The local wall clock read as if it were UTC, in seconds.
std::int64_t wall_seconds(const LocalTime& t) {
  return days_from_civil(t.year, t.month, t.day) * kDay + t.hour * kHour + t.minute * 60 + t.second;
}

LocalTime local_at(std::int64_t unix_seconds) { return local_time_of(unix_seconds * 1'000'000'000); }

// How far the local clock is ahead of UTC at the instant.
std::int64_t utc_offset_at(std::int64_t unix_seconds) { return wall_seconds(local_at(unix_seconds)) - unix_seconds; }

// Every instant whose local wall clock reads `wall` (seconds as if UTC), earliest first. A zone
// changes its offset at most a few times around one day, so the offsets in force a day before,
// at and a day after the wall time give every candidate.
std::vector<std::int64_t> instants_of_wall_time(std::int64_t wall) {
  std::vector<std::int64_t> found;
  for (std::int64_t probe : std::array{wall - kDay, wall, wall + kDay}) {
    std::int64_t candidate = wall - utc_offset_at(probe);
    if (wall_seconds(local_at(candidate)) != wall) continue;
    bool known = false;
    for (std::int64_t t : found) known = known || t == candidate;
    if (!known) found.push_back(candidate);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::int64_t tomorrow_morning(std::int64_t now) {
  LocalTime today = local_at(now);
  std::int64_t next_day = days_from_civil(today.year, today.month, today.day) + 1;
  std::vector<std::int64_t> instants = instants_of_wall_time(next_day * kDay + kMorningHour * kHour);
  if (instants.empty()) return now + kDay;
  return instants.front();
}

}  // namespace

std::optional<std::int64_t> pause_deadline(std::string_view choice, std::int64_t now) {
  if (choice == "hour") return now + kHour;
  if (choice == "tomorrow") return tomorrow_morning(now);
  return std::nullopt;
}

}  // namespace vostal
