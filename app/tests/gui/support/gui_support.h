// Helpers of the shell's display tests: turning the main loop until something holds, running
// script in a view, the test page and where screenshots go.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "page_files.h"

namespace vostal::shell {

// Built from app/tests/gui/test_page/.
FileTable test_page_files();

namespace testing {

// Turns the default main context until `done` holds or the time is up; answers whether it held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Turns the main context for about this long.
void run_for(std::chrono::milliseconds time);

// Runs `body` as an async function in the page and answers {"ok": value} or {"err": reason} as JSON
// text, or "timeout" / "error: <text>" when the script could not run.
std::string run_script(WebKitWebView* view, const std::string& body);

// Waits until the view has finished loading a page.
bool wait_for_load(WebKitWebView* view);

// Where the tests write screenshots: a folder under the build tree.
std::filesystem::path artifacts_folder();

}  // namespace testing
}  // namespace vostal::shell
