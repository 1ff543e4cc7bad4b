// Signing this computer in through the user's browser: OAuth 2.0 for a public
// client with PKCE and a one-shot loopback callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/http.h"
#include "ground/error.h"
#include "lib/config.h"
#include "platform/clock.h"
#include "platform/url_opener.h"

namespace vostal {

// Hands the authorize address to a browser; reports nothing back.
using UrlOpener = std::function<void(std::string_view)>;

inline constexpr Clock::Duration browser_deadline = std::chrono::seconds(600);
inline constexpr Clock::Duration accept_nap = std::chrono::milliseconds(150);
// Each request of the sign-in, from connecting to the end of the answer.
inline constexpr std::chrono::seconds sign_in_request_limit{30};
// Its agent: the limit holds for the whole request, not only for each wait.
inline constexpr AgentTimeouts sign_in_timeouts{sign_in_request_limit, sign_in_request_limit, sign_in_request_limit,
                                                sign_in_request_limit};

// What a sign-in ended by a later one answers.
inline constexpr std::string_view sign_in_replaced_text = "This sign-in was started again.";

// Registers, opens the authorize page, waits for the browser's callback,
// exchanges the code and stores the tokens in the settings' state folder. A stop
// requested while it waits for the browser ends the wait and the sign-in.
Result<void> sign_in_loopback(const Config& config, const UrlOpener& open = open_url, Clock& clock = system_clock(),
                              std::stop_token stop = {});

// One answer of the account site with its body.
struct OAuthAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// The answer when it is no error; else Offline for no answer and Server with
// error_description, error or "no reason given".
Result<OAuthAnswer> oauth_error_text(const HttpOutcome& outcome, std::string body);

}  // namespace vostal
