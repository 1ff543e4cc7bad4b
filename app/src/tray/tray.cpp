// Building the tray menu.
#include "tray/tray.h"

#include <utility>

#include "app.h"
#include "status_display.h"

namespace vostal {

namespace {

// build_tray stores this id in status_item, and show_in_tray writes the status text into the tray
// only when status_item is set.
constexpr std::string_view status_line_id = "status";

// Shows tr(lang, "starting") until apply_status writes the state's text, with false as its last
// field where menu_item passes true.
TrayMenuItem status_line(std::string_view lang) {
  return TrayMenuItem{std::string(status_line_id), std::string(tr(lang, "starting")), false};
}

TraySubmenu pause_submenu(std::string_view lang) {
  return TraySubmenu{
      std::string(tr(lang, "pause")),
      true,
      {menu_item(lang, "pause_hour"), menu_item(lang, "pause_tomorrow"), menu_item(lang, "pause_always")}};
}

}  // namespace

// An empty text_key uses the id as the key: menu_item(lang, "quit") shows tr(lang, "quit"), while
// menu_item(lang, "open", "tray_open") shows tr(lang, "tray_open").
TrayMenuItem menu_item(std::string_view lang, std::string_view id, std::string_view text_key) {
  return TrayMenuItem{std::string(id), std::string(tr(lang, text_key.empty() ? id : text_key)), true};
}

TrayMenuModel tray_menu(std::string_view lang, bool paused, bool update) {
  TrayMenuModel menu;
  auto& e = menu.entries;
  e.emplace_back(status_line(lang));
  if (update) e.emplace_back(menu_item(lang, "update"));
  e.emplace_back(TrayMenuSeparator{});
  // The page has shorter words of its own under "open" and "settings".
  e.emplace_back(menu_item(lang, "open", "tray_open"));
  e.emplace_back(menu_item(lang, "web"));
  e.emplace_back(TrayMenuSeparator{});
  e.emplace_back(menu_item(lang, "now"));
  // While paused, one item with the id "pause" and the "resume" text replaces the three-item pause
  // submenu.
  if (paused) {
    e.emplace_back(TrayMenuItem{"pause", std::string(tr(lang, "resume")), true});
  } else {
    e.emplace_back(pause_submenu(lang));
  }
  e.emplace_back(TrayMenuSeparator{});
  e.emplace_back(menu_item(lang, "settings", "tray_settings"));
  e.emplace_back(menu_item(lang, "quit"));
  return menu;
}

Result<void> build_tray(App& app) {
  const std::string lang = current_lang(app);
  const bool paused = app.shared.paused.get();
  const bool update = app.shared.update.get().has_value();
  TrayMenuModel menu = tray_menu(lang, paused, update);
  // Both slots are written before the tray check, so they change even when there is no tray and
  // this returns a failure.
  app.shared.status_item.set(std::string(status_line_id));
  app.shared.tray_text.set(std::string());
  if (!app.ports.tray) return fail(SyncError::message("the tray is not available"));
  // A menu that could not be set returns its error at once, and the stored status is not written
  // into the tray.
  if (auto shown = app.ports.tray->set_menu(menu); !shown) return shown;
  // The new status line reads "starting"; the emptied tray text makes this write the status's.
  if (std::optional<Status> status = app.shared.status.get()) apply_status(app, std::move(*status));
  return {};
}

MainTask rebuild_tray_closure(std::shared_ptr<App> app) {
  // The closure shares ownership of the App, so the App lives until the posted rebuild has run;
  // its result is dropped.
  return [app = std::move(app)] { (void)build_tray(*app); };
}

void post_tray_rebuild(App& app) {
  // shared_from_this needs the App to be owned by a shared_ptr already; with no main-thread port,
  // nothing is rebuilt.
  if (app.ports.main_thread) app.ports.main_thread->post(rebuild_tray_closure(app.shared_from_this()));
}

}  // namespace vostal
