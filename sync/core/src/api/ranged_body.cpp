// Reading a ranged answer's headers and pacing its body.
#include "api/ranged_body.h"

#include <cstdint>
#include <limits>

#include "ground/ascii.h"

namespace vostal {

namespace {

// The largest number a file size or offset can be (off_t).
constexpr std::uint64_t largest_file_number = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Digits up to the first non-digit, taken off the front of `text`; none without any
// digit or past the range of a file size.
std::optional<std::uint64_t> leading_number(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
    if (value > (largest_file_number - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// The text after "Name:", without the blanks around it or the line's end.
std::string_view header_value(std::string_view line) {
  line.remove_prefix(line.find(':') + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!starts_with_no_case(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  auto first = leading_number(value);
  if (!first || !take_char(value, '-')) return std::nullopt;
  auto last = leading_number(value);
  if (!last || !take_char(value, '/')) return std::nullopt;
  auto total = leading_number(value);
  if (!total || !value.empty()) return std::nullopt;
  if (*first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

void RangedBodySink::header(std::string_view line) {
  if (starts_with_no_case(line, "http/")) {  // a new answer's status line
    range_seen_ = false;
    content_range_.reset();
    content_length_.reset();
  } else if (starts_with_no_case(line, "content-range:")) {
    range_seen_ = true;
    content_range_ = parse_content_range(header_value(line));
  } else if (starts_with_no_case(line, "content-length:")) {
    std::string_view value = header_value(line);
    content_length_ = leading_number(value);
    if (!value.empty()) content_length_.reset();
  }
}

bool RangedBodySink::take(std::string_view bytes) {
  switch (use(bytes)) {
    case BodyUse::Skip:
      return true;
    case BodyUse::Stop:
      return false;
    case BodyUse::Take:
      break;
  }
  while (!bytes.empty()) {
    const std::string_view step = bytes.substr(0, throttle_chunk);
    bytes.remove_prefix(step.size());
    if (down_) throttle_take(*down_, step.size());
    if (!take_step(step)) return false;
  }
  return true;
}

}  // namespace vostal
