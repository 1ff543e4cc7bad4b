// Time as the application keeps it: signed whole Unix seconds.
#pragma once

#include <cstdint>
#include <limits>

#include "app.h"
#include "run/waits.h"

namespace vostal {

// The sync side counts unsigned seconds; the application's fields are signed.
inline std::int64_t to_app_seconds(std::uint64_t unix_seconds) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(unix_seconds > most ? most : unix_seconds);
}

// Now in whole Unix seconds on the application's clock; 0 before 1970.
inline std::int64_t app_unix_now(const App& app) { return to_app_seconds(unix_now(app.clock())); }

}  // namespace vostal
