// Opening a web address in the browser or a folder in the file manager, through xdg-open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vostal {

// What xdg-open is handed for the text: an http:// or https:// address as given, an
// existing local folder as a percent-encoded file:// URI; none for anything else.
std::optional<std::string> url_opener_argument(std::string_view text);

// Hands the text to xdg-open (found on PATH) without waiting for it. Texts that
// url_opener_argument refuses open nothing; failures stay silent.
void open_url(std::string_view text);

}  // namespace vostal
