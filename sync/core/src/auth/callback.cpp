// Parsing the browser's request to the loopback server and writing its answer.
#include "auth/callback.h"

#include <vector>

#include "ground/hex.h"
#include "lib/text.h"

namespace vostal {

namespace {

// The code point at `at` of valid UTF-8, and how many bytes it takes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  // Callers must pass valid UTF-8 (parse_callback_request runs to_valid_utf8 first), so the
  // continuation bytes a lead byte promises are always there and no bounds check is made.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // A lead below 0xE0 starts a two-byte sequence: for "é", bytes C3 A9 give (0x03 << 6) | 0x29 =
  // 0xE9.
  if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  if (lead < 0xF0) {
    return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
  }
  // Any lead from 0xF0 up is taken as a four-byte sequence, keeping three bits of the lead.
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                (byte(3) & 0x3F)),
          4};
}

// The words of the text between runs of Unicode white space.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = code_point_at(text, at);
    if (is_white_space(c)) {
      // A run of several white-space code points yields no empty words; the word is cleared after
      // the move because a moved-from string's contents are unspecified.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text, at, length);
    }
    at += length;
  }
  // The last word has no white space after it, so it is pushed here.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// '+' becomes a space and "%XX" a byte, so "a%20b+c" gives "a b c"; a '%' without two hex digits
// after it is kept as it stands.
std::string decode_query_value(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && hex_digit_value(value[i + 1]) >= 0 &&
               hex_digit_value(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit_value(value[i + 1]) * 16 + hex_digit_value(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Percent escapes can make bytes that are not UTF-8, so the result is made valid again.
  return to_valid_utf8(bytes);
}

// Splits on '&'; a piece with no '=' is dropped, names are not decoded, and a later repeat
// overwrites an earlier value. An empty query gives an empty map.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> params;
  for (;;) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      params[std::string(piece.substr(0, eq))] = decode_query_value(piece.substr(eq + 1));
    }
    // The piece after the last '&' has already been handled when the loop stops here.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

bool is_error_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

struct Sentences {
  const char* accepted;
  const char* refused;
};

// Any language other than "ko" or "es" gets the English sentences.
Sentences sentences_for(std::string_view lang) {
  if (lang == "ko") {
    return {"이 컴퓨터가 vostal에 연결되었습니다. 이 창은 닫아도 됩니다.",
            "연결되지 않았습니다. 앱에서 다시 시도해 주세요."};
  }
  if (lang == "es") {
    return {"Este ordenador ya está conectado a vostal. Puedes cerrar esta ventana.",
            "No se conectó. Vuelve a intentarlo desde la aplicación."};
  }
  return {"This computer is now connected to vostal. You can close this window.",
          "Not connected. Try again from the app."};
}

}  // namespace

CallbackRequest parse_callback_request(std::string_view bytes) {
  // The request line "GET /done?code=x HTTP/1.1" splits into words, and the second is the target;
  // fewer than two words leave the target, and so the path, empty.
  std::vector<std::string> words = words_of(to_valid_utf8(bytes));
  std::string_view target = words.size() >= 2 ? std::string_view(words[1]) : std::string_view();
  CallbackRequest request;
  // Without a '?', substr with npos keeps the whole target as the path and no parameters are read.
  std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.params = parse_query(target.substr(question + 1));
  return request;
}

std::optional<std::string> query_code(const CallbackRequest& request) {
  auto it = request.params.find("code");
  if (it == request.params.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> query_error(const CallbackRequest& request) {
  auto it = request.params.find("error");
  if (it == request.params.end()) return std::nullopt;
  return it->second;
}

std::string shown_error_code(std::string_view error) {
  std::size_t length = 0;
  while (length < error.size() && length < shown_error_length && is_error_code_char(error[length])) ++length;
  return std::string(error.substr(0, length));
}

std::string callback_page(std::string_view lang, bool accepted) {
  Sentences sentences = sentences_for(lang);
  std::string page =
      "<!doctype html><meta charset=utf-8><meta name=viewport content='width=device-width,initial-scale=1'>"
      "<title>vostal</title><body style='font:18px system-ui;max-width:32em;margin:18vh auto;padding:0 1em;"
      "text-align:center'><p>";
  page += accepted ? sentences.accepted : sentences.refused;
  page += "</p>";
  return page;
}

std::string http_answer(std::string_view status, std::string_view body) {
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts bytes, and each Korean character of the page takes several.
  answer += std::to_string(body.size());
  answer += "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  answer += body;
  return answer;
}

}  // namespace vostal
