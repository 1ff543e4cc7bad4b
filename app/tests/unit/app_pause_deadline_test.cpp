// Pause deadlines across time zones, their clock changes and the choice texts.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "pause/pause_deadline.h"
#include "support/scoped_env.h"

namespace vostal {
namespace {

std::int64_t utc(int y, int mo, int d, int h, int mi) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return static_cast<std::int64_t>(timegm(&t));
}

class InZone {
 public:
  explicit InZone(const std::string& tz) : env_("TZ", tz) { tzset(); }
  ~InZone() { tzset(); }

 private:
  testing::ScopedEnv env_;
};

struct TomorrowCase {
  const char* zone;
  std::int64_t now;       // UTC
  std::int64_t expected;  // UTC
};

TEST(PauseDeadline, TomorrowIsSixInTheMorningOfTheNextLocalDay) {
  const TomorrowCase cases[] = {
      // 23:59 lasts about six hours, 00:30 lasts 29.5 hours, 06:01 about a day.
      {"UTC", utc(2026, 5, 10, 23, 59), utc(2026, 5, 11, 6, 0)},
      {"UTC", utc(2026, 5, 10, 0, 30), utc(2026, 5, 11, 6, 0)},
      {"UTC", utc(2026, 5, 10, 6, 1), utc(2026, 5, 11, 6, 0)},
      // Across the end of a month and of a leap year's February.
      {"UTC", utc(2028, 2, 28, 12, 0), utc(2028, 2, 29, 6, 0)},
      {"UTC", utc(2026, 12, 31, 23, 59), utc(2027, 1, 1, 6, 0)},
      // Seoul is UTC+9 all year: local 23:59 on 10 May is 14:59 UTC.
      {"Asia/Seoul", utc(2026, 5, 10, 14, 59), utc(2026, 5, 10, 21, 0)},
      {"Asia/Seoul", utc(2026, 5, 9, 15, 30), utc(2026, 5, 10, 21, 0)},  // 00:30 local
      {"Asia/Seoul", utc(2026, 5, 9, 21, 1), utc(2026, 5, 10, 21, 0)},   // 06:01 local
      // New York moves to summer time on 8 March 2026 at 02:00; 06:00 that day is EDT (UTC-4).
      {"America/New_York", utc(2026, 3, 8, 4, 59), utc(2026, 3, 8, 10, 0)},    // 23:59 EST on the 7th
      {"America/New_York", utc(2026, 7, 1, 4, 30), utc(2026, 7, 2, 10, 0)},    // 00:30 EDT
      {"America/New_York", utc(2026, 11, 1, 3, 59), utc(2026, 11, 1, 11, 0)},  // 23:59 EDT, 06:00 EST
      // Madrid goes back to winter time on 25 October 2026 at 03:00.
      {"Europe/Madrid", utc(2026, 10, 24, 21, 59), utc(2026, 10, 25, 5, 0)},  // 23:59 CEST
      {"Europe/Madrid", utc(2026, 10, 24, 4, 1), utc(2026, 10, 25, 5, 0)},    // 06:01 CEST
      {"Europe/Madrid", utc(2026, 3, 28, 22, 59), utc(2026, 3, 29, 4, 0)},    // 23:59 CET, 06:00 CEST
      // A zone (UTC-3, summer UTC-2) that springs forward at 06:00 on 8 March 2026: six in the
      // morning never happens that day, so the pause lasts a day.
      {"XST3XDT,M3.2.0/6,M11.1.0/7", utc(2026, 3, 7, 15, 0), utc(2026, 3, 8, 15, 0)},
      // The same zone falls back at 07:00 on 1 November 2026, so 06:00 happens twice: the earlier.
      {"XST3XDT,M3.2.0/6,M11.1.0/7", utc(2026, 10, 31, 14, 0), utc(2026, 11, 1, 8, 0)},
  };
  for (const TomorrowCase& c : cases) {
    InZone zone(c.zone);
    EXPECT_EQ(pause_deadline("tomorrow", c.now), std::optional<std::int64_t>(c.expected)) << c.zone << " at " << c.now;
  }
}

TEST(PauseDeadline, HourAndOtherChoices) {
  InZone zone("Asia/Seoul");
  const std::int64_t now = utc(2026, 5, 10, 12, 0);
  EXPECT_EQ(pause_deadline("hour", now), now + 3600);
  for (const char* other : {"always", "", "Hour", "TOMORROW", "x", "hour "}) {
    EXPECT_EQ(pause_deadline(other, now), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace vostal
