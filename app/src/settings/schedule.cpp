// Checking and storing the sync schedule.
#include "settings/schedule.h"

#include <array>
#include <string>

namespace vostal {

namespace {

// The mode must match one of these four byte for byte, so "Now" or " now" is refused.
constexpr std::array<std::string_view, 4> kModes = {"now", "every", "hours", "manual"};
constexpr std::uint32_t kHoursPerDay = 24;

}  // namespace

bool is_schedule_mode(std::string_view mode) {
  for (std::string_view known : kModes) {
    if (mode == known) return true;
  }
  return false;
}

std::optional<When> normalized_when(std::string_view mode, std::uint32_t every, std::uint32_t from, std::uint32_t to) {
  if (!is_schedule_mode(mode)) return std::nullopt;
  // For example, every 0, from 25 and to 48 are stored as 1, 1 and 0; an unknown mode returns none
  // before any value is looked at.
  return When{std::string(mode), every == 0 ? 1 : every, from % kHoursPerDay, to % kHoursPerDay};
}

}  // namespace vostal
