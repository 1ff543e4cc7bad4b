// Opening a web address in the browser or a folder in the file manager, through xdg-open.
#pragma once

#include <functional>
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

// Called once when the opener is known to have failed.
using OpenFailed = std::function<void()>;

// The same, for a caller that can tell the user: `failed` is called when nothing could be
// handed over (a refused text, no xdg-open to start), at once on this thread, or when xdg-open
// ends with a failure status or by a signal, later on a thread of its own. Success says nothing.
void open_url_noting_failure(std::string_view text, OpenFailed failed);

}  // namespace vostal
