// When a pause ends: in an hour, at six tomorrow morning local time, or never.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vostal {

// The end of a pause chosen at `now` (Unix seconds) as Unix seconds: "hour" is now + 3600;
// "tomorrow" is 06:00:00 local time on the next calendar day (the earlier instant when the
// clock passes 06:00 twice that day, now + 86400 when it skips 06:00); every other text,
// "always" and "" among them, is none: paused until resumed. Compared exactly, case included.
std::optional<std::int64_t> pause_deadline(std::string_view choice, std::int64_t now);

}  // namespace vostal
