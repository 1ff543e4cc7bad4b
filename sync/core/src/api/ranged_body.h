// A ranged download's answer: its Content-Range header read, and the sink that takes its
// body in steps paced by the down throttle. Downloads and placeholder serving both use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/http.h"
#include "api/throttle.h"

namespace vostal {

// "bytes first-last/total": the bytes first..last (both included) of a content `total` long.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;

  bool operator==(const ContentRange&) const = default;
};

// The value of a Content-Range header (without the name). None for anything but a range
// that lies inside its total: an unknown total ("*"), a first byte after the last, a last
// byte at or past the total, a number past the range of a file size, or anything after it.
std::optional<ContentRange> parse_content_range(std::string_view value);

// Takes an answer's body in steps of at most `throttle_chunk` bytes, each paid for at the
// down throttle before it is taken, and keeps the answer's Content-Range and
// Content-Length (a new status line, as after a renewal, forgets them).
class RangedBodySink : public AnswerSink {
 public:
  // No throttle: the body is not paced.
  explicit RangedBodySink(Throttle* down) : down_(down) {}

  void header(std::string_view line) final;
  bool take(std::string_view bytes) final;

 protected:
  // What to do with a piece of the body as it arrives, before it is split into steps.
  enum class BodyUse : std::uint8_t {
    Take,  // pace it and take it step by step
    Skip,  // not content (an error answer's text): let it pass unpaced
    Stop,  // stop the transfer; the sink keeps the reason
  };
  virtual BodyUse use(std::string_view bytes) = 0;
  // One paced step; false stops the transfer.
  virtual bool take_step(std::string_view step) = 0;

  // Whether the answer carried a Content-Range header, and its range when it was readable.
  bool range_seen() const { return range_seen_; }
  const std::optional<ContentRange>& content_range() const { return content_range_; }
  // The answer's Content-Length when it was there and readable.
  const std::optional<std::uint64_t>& content_length() const { return content_length_; }

 private:
  Throttle* down_;
  bool range_seen_ = false;
  std::optional<ContentRange> content_range_;
  std::optional<std::uint64_t> content_length_;
};

}  // namespace vostal
