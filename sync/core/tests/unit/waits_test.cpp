// Power and schedule waits as one table of cases on a virtual clock in UTC,
// the schedule minute, the wait notes and the suppression of Waiting statuses.
#include "run/waits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "run/wait_status.h"
#include "support/scoped_env.h"

namespace vostal {
namespace {

using testing::ScopedEnv;

using namespace std::chrono_literals;

// 2023-11-14 00:00:00 UTC.
constexpr std::int64_t kMidnight = 1'699'920'000;

// Switches the time zone to UTC, so kMidnight plus a row's seconds is also the local time of day
// the schedule sees.
class WaitsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_utc_time_zone(); }
};

// What the system would say about power: on mains, on battery, saver on, or a failed query.
enum class Power { Mains, Battery, MainsSaver, BatterySaver, Failed };

// The first field is true on mains and the second when the power saver is on. Failed gives
// nullopt, like a query that got no answer.
std::optional<PowerStatus> power_of(Power power) {
  switch (power) {
    case Power::Mains:
      return PowerStatus{true, false};
    case Power::Battery:
      return PowerStatus{false, false};
    case Power::MainsSaver:
      return PowerStatus{true, true};
    case Power::BatterySaver:
      return PowerStatus{false, true};
    case Power::Failed:
      return std::nullopt;
  }
  return std::nullopt;
}

// One row of the table: config and environment go in, and the expected wait comes out, along with
// whether power was asked at all.
struct WaitCase {
  const char* name;
  bool battery;
  std::optional<std::string> battery_env;  // VOSTAL_SYNC_BATTERY, none = unset
  Power power;
  std::string mode;
  std::uint32_t from;
  std::uint32_t to;
  int local_seconds;                    // time of day of the clock
  std::optional<int> next_due_seconds;  // from now
  // Expected: none, or why with at (seconds from now) and duration.
  std::optional<std::string> why;
  // Seconds from now; the expected at is the whole Unix seconds of now plus this.
  std::optional<std::int64_t> at_in;
  // How long to sleep before looking again.
  Clock::Duration duration;
  bool power_asked;
};

// Seconds since midnight, e.g. hms(23, 30, 0) = 82800 + 1800 = 84600.
constexpr int hms(int h, int m, int s) { return h * 3600 + m * 60 + s; }

TEST_F(WaitsTest, PowerThenScheduleTable) {
  // Unset, so the sync minute is 60 s: a battery or low-power wait then lasts 60 s, a manual wait
  // 3600 s, and an hours wait at most 600 s.
  ScopedEnv minute("VOSTAL_SYNC_MINUTE", std::nullopt);
  // Worked rows: with hours 22-6 at 12:00 the window opens in 10 h, so at is now + 36000 while the
  // sleep is capped at 600 s. At 06:00 the window has just closed and reopens in 16 h, 57600 s.
  // With hours 1-6 at 00:59:30 only 30 s remain, under the cap. Hours 25-1 and 3-3 allow every
  // hour. An every wait 3 h ahead sleeps an hour. EVERY and Hours are not taken as modes and act
  // as now.
  const WaitCase cases[] = {
      // name, battery, env, power, mode, from, to, time, next_due, why, at, duration, asked
      {"battery off ignores power and variable",
       false,
       "1",
       Power::Battery,
       "now",
       1,
       6,
       hms(12, 0, 0),
       {},
       {},
       {},
       0s,
       false},
      {"battery off still runs the schedule",
       false,
       "1",
       Power::Battery,
       "manual",
       1,
       6,
       hms(12, 0, 0),
       {},
       "manual",
       {},
       3600s,
       false},
      {"variable 1 says battery without asking",
       true,
       "1",
       Power::Mains,
       "now",
       1,
       6,
       hms(12, 0, 0),
       {},
       "battery",
       {},
       60s,
       false},
      {"variable 0 gives no power wait", true, "0", Power::Battery, "now", 1, 6, hms(12, 0, 0), {}, {}, {}, 0s, false},
      {"variable empty gives no power wait",
       true,
       "",
       Power::Battery,
       "now",
       1,
       6,
       hms(12, 0, 0),
       {},
       {},
       {},
       0s,
       false},
      {"variable 0 then the schedule",
       true,
       "0",
       Power::Battery,
       "manual",
       1,
       6,
       hms(12, 0, 0),
       {},
       "manual",
       {},
       3600s,
       false},
      {"on battery", true, {}, Power::Battery, "now", 1, 6, hms(12, 0, 0), {}, "battery", {}, 60s, true},
      {"battery beats the saver",
       true,
       {},
       Power::BatterySaver,
       "now",
       1,
       6,
       hms(12, 0, 0),
       {},
       "battery",
       {},
       60s,
       true},
      {"saver on mains", true, {}, Power::MainsSaver, "now", 1, 6, hms(12, 0, 0), {}, "lowpower", {}, 60s, true},
      {"failed query: no power wait", true, {}, Power::Failed, "now", 1, 6, hms(12, 0, 0), {}, {}, {}, 0s, true},
      {"power wait comes before the schedule",
       true,
       {},
       Power::Battery,
       "manual",
       1,
       6,
       hms(12, 0, 0),
       {},
       "battery",
       {},
       60s,
       true},
      {"hours 22-6 inside at 23:30", false, {}, Power::Mains, "hours", 22, 6, hms(23, 30, 0), {}, {}, {}, 0s, false},
      {"hours 22-6 inside at 05:59:59", false, {}, Power::Mains, "hours", 22, 6, hms(5, 59, 59), {}, {}, {}, 0s, false},
      {"hours 22-6 outside at 12:00",
       false,
       {},
       Power::Mains,
       "hours",
       22,
       6,
       hms(12, 0, 0),
       {},
       "hours",
       36000,
       600s,
       false},
      {"hours 22-6 outside at 06:00",
       false,
       {},
       Power::Mains,
       "hours",
       22,
       6,
       hms(6, 0, 0),
       {},
       "hours",
       57600,
       600s,
       false},
      {"hours 1-6 at 00:59:30", false, {}, Power::Mains, "hours", 1, 6, hms(0, 59, 30), {}, "hours", 30, 30s, false},
      {"hours 1-6 at 21:30", false, {}, Power::Mains, "hours", 1, 6, hms(21, 30, 0), {}, "hours", 12600, 600s, false},
      {"hours 25-1 allows every hour", false, {}, Power::Mains, "hours", 25, 1, hms(12, 0, 0), {}, {}, {}, 0s, false},
      {"hours 3-3 allows every hour", false, {}, Power::Mains, "hours", 3, 3, hms(12, 0, 0), {}, {}, {}, 0s, false},
      {"every without next_due", false, {}, Power::Mains, "every", 1, 6, hms(12, 0, 0), {}, {}, {}, 0s, false},
      {"every due now", false, {}, Power::Mains, "every", 1, 6, hms(12, 0, 0), 0, {}, {}, 0s, false},
      {"every overdue", false, {}, Power::Mains, "every", 1, 6, hms(12, 0, 0), -5, {}, {}, 0s, false},
      {"every 3 h ahead looks again in an hour",
       false,
       {},
       Power::Mains,
       "every",
       1,
       6,
       hms(12, 0, 0),
       3 * 3600,
       "every",
       3 * 3600,
       3600s,
       false},
      {"every 90 s ahead", false, {}, Power::Mains, "every", 1, 6, hms(12, 0, 0), 90, "every", 90, 90s, false},
      {"EVERY counts as now", false, {}, Power::Mains, "EVERY", 1, 6, hms(12, 0, 0), 3600, {}, {}, 0s, false},
      {"Hours counts as now", false, {}, Power::Mains, "Hours", 22, 6, hms(12, 0, 0), {}, {}, {}, 0s, false},
      {"now", false, {}, Power::Mains, "now", 22, 6, hms(12, 0, 0), {}, {}, {}, 0s, false},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set or unset per row and restored when the iteration ends, so no row sees another row's
    // value.
    ScopedEnv battery_env("VOSTAL_SYNC_BATTERY", c.battery_env);
    // FakeClock takes nanoseconds since the epoch; the 12:00 rows start at (1'699'920'000 + 43200)
    // * 10^9.
    FakeClock clock((kMidnight + c.local_seconds) * 1'000'000'000LL);
    Config config;
    config.battery = c.battery;
    config.when = When{c.mode, 60, c.from, c.to};
    std::optional<Clock::Instant> next_due;
    // Relative to the fake clock, so a negative value makes the next sync already overdue.
    if (c.next_due_seconds) next_due = clock.now() + std::chrono::seconds(*c.next_due_seconds);
    bool asked = false;
    // Records the call, so rows can require that the battery setting or the variable decided
    // without asking.
    const PowerQuery query = [&] {
      asked = true;
      return power_of(c.power);
    };

    auto wait = power_wait(config, query);
    // The schedule is consulted only when there is no power wait, which is how a battery wait wins
    // over manual.
    if (!wait) wait = schedule_wait(config, next_due, clock);

    EXPECT_EQ(asked, c.power_asked);
    if (!c.why) {
      // The message is streamed only when the expectation fails, that is when a wait exists, so
      // dereferencing it there is defined.
      EXPECT_FALSE(wait) << wait->wait.why;
      continue;
    }
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->wait.why, *c.why);
    // Power waits carry from and to as well, not only hours waits.
    EXPECT_EQ(wait->wait.from, c.from);
    EXPECT_EQ(wait->wait.to, c.to);
    const auto now = static_cast<std::uint64_t>(kMidnight + c.local_seconds);
    if (c.at_in) {
      EXPECT_EQ(wait->wait.at, now + static_cast<std::uint64_t>(*c.at_in));
    } else {
      EXPECT_EQ(wait->wait.at, std::nullopt);
    }
    EXPECT_EQ(wait->duration, c.duration);
  }
}

TEST_F(WaitsTest, EveryKeepsTheFractionOfASecondAndShortMinutesShortenWaits) {
  FakeClock clock(kMidnight * 1'000'000'000LL);
  Config config;
  config.when = When{"every", 1, 1, 6};
  // A next due 2.5 s ahead gives a sleep of exactly 2500 ms, while at is truncated to whole
  // seconds, kMidnight + 2.
  auto every = schedule_wait(config, clock.now() + 2500ms, clock);
  ASSERT_TRUE(every);
  EXPECT_EQ(every->duration, 2500ms);
  EXPECT_EQ(every->wait.at, static_cast<std::uint64_t>(kMidnight + 2));

  ScopedEnv minute("VOSTAL_SYNC_MINUTE", "5");
  config.when = When{"hours", 60, 22, 6};
  // With a minute of 5 s, the 600 s cap of an hours wait at 12:00 becomes 10 * 5 = 50 s.
  clock.advance(12h);
  auto hours = schedule_wait(config, std::nullopt, clock);
  ASSERT_TRUE(hours);
  EXPECT_EQ(hours->duration, 50s);
  config.battery = true;
  ScopedEnv battery("VOSTAL_SYNC_BATTERY", "1");
  // The one-minute battery wait becomes 5 s. power_wait gets no query here, and the variable alone
  // decides.
  EXPECT_EQ(power_wait(config)->duration, 5s);
}

TEST_F(WaitsTest, SyncMinuteFromTheVariable) {
  // Accepted values are an optional leading plus followed by decimal digits up to 2^64 - 1,
  // leading zeros included, and 0. A minus, a suffix, a leading space, an empty or sign-only
  // value, one past the maximum or a non-ASCII byte all fall back to 60, as does an unset
  // variable.
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 60},
      {"+5", 5},
      {"5", 5},
      {"5s", 60},
      {"-5", 60},
      {"", 60},
      {"0", 0},
      {"+", 60},
      {"-", 60},
      {" 5", 60},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 60},
      {"\xff", 60},
      {"007", 7},
  };
  for (const auto& [value, minute] : cases) {
    ScopedEnv env("VOSTAL_SYNC_MINUTE", value);
    EXPECT_EQ(sync_minute(), minute) << (value ? *value : "(unset)");
  }
}

// A zero minute is accepted and makes the battery wait last 0 s.
TEST_F(WaitsTest, ZeroMinuteMakesPowerWaitsInstant) {
  ScopedEnv minute("VOSTAL_SYNC_MINUTE", "0");
  ScopedEnv battery("VOSTAL_SYNC_BATTERY", "1");
  Config config;
  config.battery = true;
  EXPECT_EQ(power_wait(config)->duration, 0s);
}

TEST(UnixNow, WholeSecondsAndZeroBefore1970) {
  // Nanoseconds are cut down to whole seconds, so 1'700'000'000.999999999 s gives 1'700'000'000. A
  // time before 1970 gives 0 rather than wrapping the unsigned result.
  EXPECT_EQ(unix_now(FakeClock(1'700'000'000'999'999'999LL)), 1'700'000'000u);
  EXPECT_EQ(unix_now(FakeClock(-5'000'000'000LL)), 0u);
  const auto real = unix_now();
  EXPECT_GT(real, 1'700'000'000u);
}

TEST(WaitNotes, ByWhy) {
  // Hours are printed as configured, even past 23, and at never appears in a note.
  EXPECT_EQ(wait_note({"hours", 100, 22, 6}), "Syncs between 22:00 and 6:00.");
  EXPECT_EQ(wait_note({"hours", {}, 25, 30}), "Syncs between 25:00 and 30:00.");
  EXPECT_EQ(wait_note({"manual", {}, 1, 6}), "Syncs when you press Sync now.");
  EXPECT_EQ(wait_note({"battery", {}, 1, 6}), "On battery power. Syncing waits until this computer is plugged in.");
  EXPECT_EQ(wait_note({"lowpower", {}, 1, 6}), "Low Power Mode is on. Syncing waits until it is off.");
  EXPECT_EQ(wait_note({"every", 5, 1, 6}), "Waiting for the next sync.");
  // A Waiting status carries the note of its wait, is not marked for reporting, and keeps the wait
  // itself.
  const Status status = waiting_status({"manual", {}, 1, 6});
  EXPECT_EQ(status.state, StatusState::Waiting);
  EXPECT_EQ(status.note, "Syncs when you press Sync now.");
  EXPECT_FALSE(status.report);
  EXPECT_EQ(status.wait, (StatusWait{"manual", {}, 1, 6}));
}

TEST(WaitSuppression, Table) {
  // Two waits match only when why, at, from and to are all equal; an at present on one side only
  // counts as a difference.
  const StatusWait manual{"manual", {}, 1, 6};
  const StatusWait hours_at{"hours", 100, 22, 6};
  const StatusWait battery{"battery", {}, 1, 6};
  const StatusWait lowpower{"lowpower", {}, 1, 6};
  const auto sent = [](StatusState state, std::optional<StatusWait> wait) {
    return std::optional<SentStatus>(SentStatus{state, std::move(wait)});
  };
  struct Case {
    const char* name;
    StatusWait wait;
    std::optional<SentStatus> last;
    bool suppressed;
  };
  // Schedule waits such as manual and hours stay quiet after an Attention or SignedOut status, but
  // battery and lowpower waits replace those. After a Waiting status, suppression needs an equal
  // wait. The same wait after UpToDate, any wait after Paused, and a first status are all sent.
  const Case cases[] = {
      {"nothing sent yet", manual, std::nullopt, false},
      {"same manual wait twice", manual, sent(StatusState::Waiting, manual), true},
      {"same hours wait with the same at", hours_at, sent(StatusState::Waiting, hours_at), true},
      {"hours wait with another at", hours_at, sent(StatusState::Waiting, StatusWait{"hours", 700, 22, 6}), false},
      {"at on one side only", hours_at, sent(StatusState::Waiting, StatusWait{"hours", {}, 22, 6}), false},
      {"other hours", hours_at, sent(StatusState::Waiting, StatusWait{"hours", 100, 23, 6}), false},
      {"other why", battery, sent(StatusState::Waiting, manual), false},
      {"schedule wait after a question", hours_at, sent(StatusState::Attention, std::nullopt), true},
      {"schedule wait after sign-out", manual, sent(StatusState::SignedOut, std::nullopt), true},
      {"battery wait replaces a question", battery, sent(StatusState::Attention, std::nullopt), false},
      {"low power replaces sign-out", lowpower, sent(StatusState::SignedOut, std::nullopt), false},
      {"end of pass with the same wait is not a Waiting status", manual, sent(StatusState::UpToDate, manual), false},
      {"after paused", manual, sent(StatusState::Paused, std::nullopt), false},
  };
  for (const Case& c : cases) EXPECT_EQ(wait_status_suppressed(c.wait, c.last), c.suppressed) << c.name;
}

}  // namespace
}  // namespace vostal
