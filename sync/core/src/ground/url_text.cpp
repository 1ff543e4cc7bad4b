// Percent-encoding with upper-case hex digits, as RFC 3986 recommends.
#include "ground/url_text.h"

namespace vostal {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Each byte is taken as unsigned, so every UTF-8 byte above 0x7F is encoded on its own: a blank
// becomes "%20", "é" becomes "%C3%A9". `also_kept` only adds to the unreserved set.
std::string percent_encode(std::string_view text, std::string_view also_kept) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c) || also_kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace vostal
