// The sync schedule as the settings screen sends it: the four modes and the stored values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/config.h"

namespace vostal {

// True for "now", "every", "hours" and "manual", compared exactly.
bool is_schedule_mode(std::string_view mode);

// The schedule as stored: every 0 becomes 1, the hours are taken modulo 24. None for a
// mode that is not one of the four.
std::optional<When> normalized_when(std::string_view mode, std::uint32_t every, std::uint32_t from, std::uint32_t to);

}  // namespace vostal
