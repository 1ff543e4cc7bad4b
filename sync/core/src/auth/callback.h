// What the browser brings back to the sign-in's loopback server, and what it
// is answered: the request's path and parameters, the page, the HTTP bytes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vostal {

struct CallbackRequest {
  std::string path;
  // Names as sent, values decoded; a repeated name keeps its last value.
  std::map<std::string, std::string> params;
};

// Reads the head of one HTTP request; anything unreadable gives an empty path.
CallbackRequest parse_callback_request(std::string_view bytes);

// "code" when present, and "error" or none.
std::optional<std::string> query_code(const CallbackRequest& request);
std::optional<std::string> query_error(const CallbackRequest& request);

// The browser's error value as it may appear in a message: the characters of an
// OAuth error code only, cut at the first other one, and not too long.
inline constexpr std::size_t shown_error_length = 64;
std::string shown_error_code(std::string_view error);

// The page shown once the browser came back, in the settings' language.
std::string callback_page(std::string_view lang, bool accepted);

// The whole answer to the browser, status given as "200 OK" or "404 Not Found".
std::string http_answer(std::string_view status, std::string_view body);

}  // namespace vostal
