// What each item of the tray menu does.
#include "entry/menu_clicks.h"

#include <optional>

#include "commands/openers.h"
#include "pause/pause.h"
#include "startup.h"
#include "worker.h"

namespace vostal {

namespace {

// Shows the main window only when nothing is set up; a root that is not a folder opens nothing and
// shows nothing.
void open_sync_folder_or_window(App& app) {
  if (open_sync_folder(app) == FolderOpening::NotSetUp) show_main_window(app);
}

}  // namespace

void on_menu_event(App& app, std::string_view id) {
  if (id == "now") {
    send_sync_now(app);
  } else if (id == "open") {
    open_sync_folder_or_window(app);
  } else if (id == "web") {
    open_web_page(app, "/");
  } else if (id == "update") {
    open_web_page(app, "/download/");
  } else if (id == "settings") {
    show_main_window(app);
  } else if (id == "quit") {
    quit(app);
  } else if (id == "pause") {
    // The "pause" item resumes: not paused, with no deadline.
    set_paused(app, false, std::nullopt);
  } else if (id == "pause_hour") {
    // Deadlines come from pause_deadline with the same words the page's "how" argument carries;
    // "pause_always" has none and lasts until resumed.
    set_paused(app, true, pause_deadline(app, "hour"));
  } else if (id == "pause_tomorrow") {
    set_paused(app, true, pause_deadline(app, "tomorrow"));
  } else if (id == "pause_always") {
    set_paused(app, true, std::nullopt);
  }
}

}  // namespace vostal
