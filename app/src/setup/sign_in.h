// Connecting this computer through the browser ("sign_in") and disconnecting it ("sign_out").
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app.h"
#include "lib/config.h"
#include "lib/error.h"

namespace vostal {

// The browser sign-in for a configuration: on success tokens.json is in its state folder.
using BrowserSignIn = std::function<Result<void>(const Config&)>;

// The sync side's loopback sign-in, with the authorize page opened through the shell.
BrowserSignIn loopback_sign_in(App& app);

// Reads config.json and runs the browser sign-in for it; long, it waits for the user.
Result<void> sign_in_job(const std::filesystem::path& state_folder, const BrowserSignIn& browser_sign_in);

// The sign-in on a job of its own; then the window comes forward and, when syncing was
// started before, the worker starts and syncs at once.
std::expected<void, std::string> sign_in(App& app, const BrowserSignIn& browser_sign_in);
std::expected<void, std::string> sign_in(App& app);

// Removes the stored sign-in, stops the worker and shows the signed-out status.
void sign_out(App& app);

}  // namespace vostal
