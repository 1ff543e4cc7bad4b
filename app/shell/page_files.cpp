// Lookup of the embedded files by the page scheme's rules.
#include "page_files.h"

#include <algorithm>

#include "ground/hex.h"

namespace vostal::shell {

namespace {

// True when `tail` is a suffix of `text`. The size check comes first so that `text.size() -
// tail.size()` cannot wrap below zero. An empty tail always matches.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// A linear scan that compares each entry's path. With duplicate keys, the first entry in table
// order wins.
const EmbeddedFile* find_file(FileTable files, std::string_view path) {
  auto found = std::ranges::find(files, path, &EmbeddedFile::path);
  return found == files.end() ? nullptr : &*found;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound needs two characters after the '%'. In "a%2" the escape is cut short, so '%' and
    // '2' are copied as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit_value(text[i + 1]);
      int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const EmbeddedFile* answer_page_path(FileTable files, std::string_view request_path) {
  // Only one slash is dropped, and before decoding. "/docs/" becomes "docs" and tries "/docs",
  // "/docs.html" and "/docs/index.html". Both "" and "/" end at "/index.html".
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const EmbeddedFile* file = find_file(files, candidate)) return file;
  }
  return find_file(files, "/index.html");
}

// Suffix matching is case-sensitive, so "logo.PNG" goes out as application/octet-stream.
std::string_view content_type_of(std::string_view path) {
  if (is_html(path)) return "text/html; charset=utf-8";
  if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

bool is_html(std::string_view path) { return ends_with(path, ".html"); }

}  // namespace vostal::shell
