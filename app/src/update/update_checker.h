// The daily update check: asks the account site's version notice whether a newer build
// exists and keeps its build time in `Shared`'s `update` for the tray and the page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "platform/clock.h"
#include "update/version_notice.h"

namespace vostal {

// The site the notice is asked of: config.json's account address as stored, else the
// service's own web site.
std::string update_site(App& app);

// One attempt. Any failure leaves `update` as it was. When the value changes, a tray rebuild
// is posted to the main thread and "update" is emitted with the new value (or null).
// True when the value changed.
bool update_attempt(App& app, std::string_view own_commit, std::string_view own_built,
                    const NoticeFetchLimits& limits = {});

// The body of the update-check thread: an attempt at once, then one a day after the last
// ended, for as long as the process lives.
[[noreturn]] void update_checker(std::shared_ptr<App> app, std::string own_commit, std::string own_built, Clock& clock);

// Starts update_checker on a thread of its own, never joined, with this build's commit and
// time. A thread that cannot be started ends the process.
void start_update_checker(std::shared_ptr<App> app);

}  // namespace vostal
