// The tray port over AppIndicator: the application's menu model rendered into a GtkMenu,
// the 44 × 44 tray image, and the status text as the indicator's title.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gobject_ptr.h"
#include "ground/error.h"
#include "ports.h"

namespace vostal::shell {

// A click on a menu item, by its id; on the main thread.
using TrayClick = std::function<void(const std::string& id)>;

// Whether the session bus has a StatusNotifierWatcher, which shows indicators' icons and menus.
bool status_notifier_watcher_present();

// Whether the X screen has a system tray (the XEmbed protocol's selection has an owner); false off X11.
bool xembed_tray_present();

// Writes the tray image into a private folder (mode 0700) of the user's runtime folder
// (g_get_user_runtime_dir) and answers the file's path; AppIndicator takes its icon from a file.
Result<std::filesystem::path> write_tray_image(std::string_view png, const std::filesystem::path& runtime_folder);

class TrayIndicator final : public TrayPort {
 public:
  // `icon_file` is the written tray image; clicks go to `on_click`.
  TrayIndicator(std::filesystem::path icon_file, TrayClick on_click);
  ~TrayIndicator() override;
  TrayIndicator(const TrayIndicator&) = delete;
  TrayIndicator& operator=(const TrayIndicator&) = delete;

  Result<void> set_menu(const TrayMenuModel& menu) override;
  Result<void> set_status_text(std::string_view text) override;
  Result<void> set_tooltip(std::string_view text) override;
  // A StatusNotifierWatcher on the session bus, or an XEmbed system tray on the X screen, is
  // there now to show the icon. Asked afresh each time: a panel may come or go.
  bool held_by_host() override;

  // The menu shown now, for tests and the indicator; null before the first set_menu.
  GtkMenu* menu() const { return menu_; }
  AppIndicator* indicator() const { return indicator_.get(); }

 private:
  GtkWidget* make_item(const TrayMenuItem& item);

  std::filesystem::path icon_file_;
  TrayClick on_click_;
  GObjectPtr<AppIndicator> indicator_;
  GtkMenu* menu_ = nullptr;           // a reference of our own (floating sunk)
  GtkWidget* status_item_ = nullptr;  // the first item of the menu shown, owned by it
};

}  // namespace vostal::shell
