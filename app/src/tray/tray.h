// The tray icon's menu: built whole from the application state, rebuilt whole on the main
// thread whenever what it shows changes. Its clicks are carried out in entry/menu_clicks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ports.h"
#include "tray_model.h"

namespace vostal {

class App;

// An enabled item whose text is tr(language, text_key), by default the text of the id.
TrayMenuItem menu_item(std::string_view lang, std::string_view id, std::string_view text_key = {});

// The menu for a language, pause and update notice, the status line reading "starting".
TrayMenuModel tray_menu(std::string_view lang, bool paused, bool update);

// Builds the menu from `Shared` (lang, paused, update), records its status line, empties
// the tray text, hands the menu to the tray (which makes the icon the first time) and
// shows the stored status again. On the main thread only. Fails with the tray's error.
Result<void> build_tray(App& app);

// A one-shot task that rebuilds the tray and drops any error; for the main thread.
MainTask rebuild_tray_closure(std::shared_ptr<App> app);

// Posts rebuild_tray_closure to the main thread; nothing when there is no main thread to post to.
void post_tray_rebuild(App& app);

}  // namespace vostal
