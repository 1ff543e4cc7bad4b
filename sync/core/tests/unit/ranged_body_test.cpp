// A ranged answer's Content-Range and the sink that paces its body.
#include "api/ranged_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostal {
namespace {

using namespace std::chrono_literals;

// The rows pin the rules. The unit is matched without regard to case. Both byte positions and a
// numeric total are required. Nothing may follow the total, and no blank may sit inside. first ≤
// last < total must hold. The total may reach 9223372036854775807, the largest signed 64-bit
// value, but not one more.
TEST(ContentRange, ReadsOnlyARangeInsideItsTotal) {
  struct Case {
    const char* name;
    std::string_view value;
    std::optional<ContentRange> expected;
  };
  const Case cases[] = {
      {"valid", "bytes 0-9/10", ContentRange{0, 9, 10}},
      {"valid, a tail", "bytes 4096-9999/10000", ContentRange{4096, 9999, 10000}},
      {"one byte", "bytes 7-7/8", ContentRange{7, 7, 8}},
      {"unit in other capitals", "BYTES 1-2/3", ContentRange{1, 2, 3}},
      {"largest file size", "bytes 0-9223372036854775806/9223372036854775807",
       ContentRange{0, 9223372036854775806u, 9223372036854775807u}},
      {"missing", "", std::nullopt},
      {"no unit", "0-9/10", std::nullopt},
      {"other unit", "items 0-9/10", std::nullopt},
      {"no first byte", "bytes -9/10", std::nullopt},
      {"no last byte", "bytes 0-/10", std::nullopt},
      {"no total", "bytes 0-9", std::nullopt},
      {"unknown total", "bytes 0-9/*", std::nullopt},
      {"unsatisfied", "bytes */10", std::nullopt},
      {"negative", "bytes -1-9/10", std::nullopt},
      {"text after it", "bytes 0-9/10 x", std::nullopt},
      {"blank inside", "bytes 0 -9/10", std::nullopt},
      {"overflowing first", "bytes 99999999999999999999-1/2", std::nullopt},
      {"past a file size", "bytes 0-9/9223372036854775808", std::nullopt},
      {"start beyond end", "bytes 10-9/20", std::nullopt},
      {"end at the total", "bytes 0-10/10", std::nullopt},
      {"end past the total", "bytes 5-99/50", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.value), c.expected) << c.name;
}

// Records what the sink saw; takes every body of a 2xx answer.
class RecordingSink final : public RangedBodySink {
 public:
  using RangedBodySink::RangedBodySink;

  // The status of the latest answer decides use(): 200/100 = 2 takes the body, while 500/100 = 5
  // skips it.
  void start(std::uint16_t status) override { status_ = status; }
  BodyUse use(std::string_view) override { return status_ / 100 == 2 ? BodyUse::Take : BodyUse::Skip; }
  // Every step is recorded before the stop check. With stop_after = 2, the first step returns 1 <
  // 2 (go on) and the second returns 2 < 2 (stop).
  bool take_step(std::string_view step) override {
    steps.push_back(step.size());
    return steps.size() < stop_after;
  }

  using RangedBodySink::content_length;
  using RangedBodySink::content_range;
  using RangedBodySink::range_seen;

  std::vector<std::size_t> steps;
  // SIZE_MAX is never reached in practice, so by default no step asks to stop.
  std::size_t stop_after = SIZE_MAX;

 private:
  std::uint16_t status_ = 0;
};

// A new status line clears the headers kept from the previous answer, as the 206 line below shows.
TEST(RangedBodySink, KeepsTheHeadersOfTheLatestAnswerOnly) {
  RecordingSink sink(nullptr);
  sink.header("HTTP/1.1 401 Unauthorized\r\n");
  sink.header("Content-Range: bytes 0-9/10\r\n");
  sink.header("Content-Length: 10\r\n");
  EXPECT_TRUE(sink.range_seen());
  EXPECT_EQ(sink.content_range(), (ContentRange{0, 9, 10}));
  EXPECT_EQ(sink.content_length(), 10u);

  sink.header("HTTP/1.1 206 Partial Content\r\n");
  EXPECT_FALSE(sink.range_seen());
  EXPECT_FALSE(sink.content_range());
  EXPECT_FALSE(sink.content_length());

  // The header name matches in lower case, and a tab before the value and a blank after it are
  // tolerated.
  sink.header("content-range:\tbytes 2-3/4 \r\n");
  sink.header("Content-Length: 2 bytes\r\n");
  EXPECT_EQ(sink.content_range(), (ContentRange{2, 3, 4}));
  EXPECT_FALSE(sink.content_length()) << "a length with text after it is unreadable";

  // Start 3 beyond end 2 makes the range unreadable, though it is still marked as seen.
  sink.header("Content-Range: bytes 3-2/4\r\n");
  EXPECT_TRUE(sink.range_seen()) << "seen, though unreadable";
  EXPECT_FALSE(sink.content_range());
}

TEST(RangedBodySink, PaysForEachStepBeforeTakingIt) {
  FakeClock clock;
  // The clock is moved ten seconds first, so the throttle starts with idle time behind it.
  clock.advance(10s);
  Throttle down(65536, clock);  // one step a second, after half a second of idle credit
  RecordingSink sink(&down);
  sink.start(200);
  // Three whole chunks plus 10 bytes are cut into four steps, the last holding 10 bytes.
  const std::string body(3 * throttle_chunk + 10, 'x');
  const Clock::Instant before = clock.now();
  EXPECT_TRUE(sink.take(body));
  EXPECT_EQ(sink.steps, (std::vector<std::size_t>{throttle_chunk, throttle_chunk, throttle_chunk, 10}));
  // The fourth step is booked after three whole seconds, less the credit.
  EXPECT_EQ(clock.now() - before, 2500ms);
}

TEST(RangedBodySink, SkipsAndStopsWithoutPaying) {
  FakeClock clock;
  clock.advance(10s);
  // At one byte a second, any step that was paid for would leave a due time behind.
  Throttle down(1, clock);
  RecordingSink sink(&down);
  sink.start(500);
  EXPECT_TRUE(sink.take("an error's text"));
  EXPECT_TRUE(sink.steps.empty());
  EXPECT_EQ(down.next_due, std::nullopt) << "nothing was paid for";

  RecordingSink stopping(nullptr);
  stopping.start(200);
  stopping.stop_after = 2;
  // Five chunks are offered, but take reports false after the second step, which asked to stop.
  EXPECT_FALSE(stopping.take(std::string(5 * throttle_chunk, 'x')));
  EXPECT_EQ(stopping.steps.size(), 2u) << "no step after the one that stopped";
}

}  // namespace
}  // namespace vostal
