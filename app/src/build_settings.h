// What the build fixes: the service's addresses and the program's identity.
#pragma once

#include <string_view>

namespace vostal {

// The drive API server and account site written into a first config.json when
// VOSTAL_SERVER and VOSTAL_ACCOUNT are not set; the account site is the web site.
std::string_view default_server_address();
std::string_view default_account_address();
// The service's own web site; its pages "/" and "/download/" open in the browser.
std::string_view web_address();
// The program's version, the project's version in the build ("0.2.0").
std::string_view app_version();
// The application's id ("com.vostal.sync"): its data folder, desktop entry, tray and bus names.
std::string_view app_id();
// The commit the program was built from (40 hexadecimal digits) and the time of the
// build as a UTC text of 20 characters ("2026-12-13T12:00:00Z").
std::string_view build_commit();
std::string_view build_time();

}  // namespace vostal
