// Opening the sync folder in the file manager and the service's pages in the browser.
#pragma once

#include <string>
#include <string_view>

namespace vostal {

class App;

// What happened when the sync folder was asked for.
enum class FolderOpening {
  NotSetUp,    // config.json cannot be read: nothing opened
  Opened,      // the folder was handed to the opener
  NotAFolder,  // the configured root is missing or not a folder: nothing opened
};

// Hands the configured sync folder to the URL opener, but only while it is an existing
// folder: a file put in its place is never given to a generic opener.
FolderOpening open_sync_folder(App& app);

// The service's own web address (never the configured account address) with the path.
std::string web_page(std::string_view path);

// Opens the service's page at the path ("/" or "/download/") in the browser.
void open_web_page(App& app, std::string_view path);

}  // namespace vostal
