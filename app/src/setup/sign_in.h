// Connecting this computer through the browser ("sign_in") and disconnecting it ("sign_out").
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "app.h"
#include "ground/error.h"
#include "lib/config.h"
#include "refusal.h"

namespace vostal {

// The browser sign-in for a configuration: on success tokens.json is in its state folder. A stop
// requested while it waits for the browser ends it.
using BrowserSignIn = std::function<Result<void>(const Config&, std::stop_token)>;

// After this long waiting for the browser, the page lets the user start the sign-in again.
inline constexpr std::chrono::seconds sign_in_again_after{15};

// The sync side's loopback sign-in, with the authorize page opened through the shell. The page
// is told the address too (event "sign_in", {"address": …, "again": false, "open_failed": false}),
// so that the user can open it in a browser of their own when none opened; once more with
// "again": true after sign_in_again_after, and with "open_failed": true as soon as the opener
// reports that it failed, unless the sign-in ended before.
BrowserSignIn loopback_sign_in(App& app);

// Reads config.json and runs the browser sign-in for it; long, it waits for the user.
Result<void> sign_in_job(const std::filesystem::path& state_folder, const BrowserSignIn& browser_sign_in,
                         std::stop_token stop = {});

// The sign-in on a job of its own; then the window comes forward and, when syncing was
// started before, the worker starts and syncs at once. A sign-in still waiting for the browser
// is ended first and refuses with sign_in_replaced_text: one sign-in runs at a time.
AppResult<void> sign_in(App& app, const BrowserSignIn& browser_sign_in);
AppResult<void> sign_in(App& app);

// Removes the stored sign-in, stops the worker and shows the signed-out status.
void sign_out(App& app);

}  // namespace vostal
