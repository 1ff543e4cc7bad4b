// Unicode text helpers through ICU, with a short cut for pure ASCII text.
#include "lib/text.h"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "ground/ascii.h"

namespace vostal {

namespace {

// Offsets and lengths in ICU's UTF-8 macros are int32_t.
std::int32_t length_of(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

// ICU's NFC normalizer is requested on each call; a failing status gives null, and then to_nfc
// returns its repaired input unchanged while is_nfc answers false.
const icu::Normalizer2* nfc_instance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? nfc : nullptr;
}

// Space and the range tab (0x09) through carriage return (0x0D) are the only ASCII code points
// with the Unicode White_Space property, so the ASCII short cut in trim_white_space agrees with
// the ICU path.
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_ascii(std::string_view s) {
  for (char c : s) {
    // Any byte at or above 0x80 belongs to a multi-byte or ill-formed sequence; empty text counts
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The lead byte fixes the length and the second byte's range. For example, E2 82 AC gives n = 3
// with 80..BF allowed, so the result is 3. E0 80 80 fails because E0 needs A0 or more. Leads C0,
// C1 and F5..FF, and lone continuation bytes, fall to the final else and give 0. The caller must
// keep i below s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text gives 0 rather than a shorter length.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

// Empty text is valid; the walk stops at the first position with no well-formed sequence.
bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Valid text is copied unchanged. Otherwise U8_NEXT_OR_FFFD decodes one code point at a time,
// turning each ill-formed maximal subpart into U+FFFD, and every code point is encoded again. A
// lone bad byte grows to the three bytes of U+FFFD, so the reserve is only a starting size.
std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  std::string out;
  out.reserve(s.size() + 8);
  std::int32_t i = 0;
  const std::int32_t n = length_of(s);
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, n, c);
    char buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    // c is a valid code point here and buf holds any one of them.
    U8_APPEND_UNSAFE(buf, len, c);
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

// ASCII is already NFC. Other text is repaired first, so normalization only sees well-formed
// UTF-8. If ICU fails, the repaired text is returned unnormalized.
std::string to_nfc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  std::string valid = to_valid_utf8(s);
  const icu::Normalizer2* nfc = nfc_instance();
  if (!nfc) return valid;
  std::string out;
  // The sink appends to out; the second argument is ICU's first capacity hint, sized to the input.
  icu::StringByteSink<std::string> sink(&out, length_of(valid));
  UErrorCode status = U_ZERO_ERROR;
  nfc->normalizeUTF8(0, icu::StringPiece(valid.data(), length_of(valid)), sink, nullptr, status);
  return U_SUCCESS(status) ? out : valid;
}

// Unlike to_nfc, ill-formed text answers false instead of being repaired, and so does a missing
// normalizer or a failing status.
bool is_nfc(std::string_view s) {
  if (is_ascii(s)) return true;
  if (!is_valid_utf8(s)) return false;
  const icu::Normalizer2* nfc = nfc_instance();
  if (!nfc) return false;
  UErrorCode status = U_ZERO_ERROR;
  bool normalized = nfc->isNormalizedUTF8(icu::StringPiece(s.data(), length_of(s)), status);
  return U_SUCCESS(status) && normalized;
}

// The length may change. For example, U+0130 (C4 B0, two bytes) lowers to 69 CC 87, three bytes.
// The root locale applies no Turkish dotless-i rule.
std::string to_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  // The whole text at once, so the final-sigma context is seen.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), length_of(s)));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// On the ASCII path, " \t a \n" gives begin 3 and end 4, hence "a". Text made only of white space
// gives an empty string.
std::string trim_white_space(std::string_view s) {
  if (is_ascii(s)) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_ascii_white_space(s[begin])) ++begin;
    while (end > begin && is_ascii_white_space(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
  }
  // Ill-formed bytes are not white space; they stay where they are.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = length_of(s);
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c;
    // U8_NEXT yields a negative c for an ill-formed sequence, which ends the scan so those bytes
    // stay.
    U8_NEXT(bytes, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    // U8_PREV steps back one code point but never below begin, so the two scans cannot cross. For
    // example, "a" followed by E3 80 80 (U+3000) moves end from 4 to 1.
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace vostal
