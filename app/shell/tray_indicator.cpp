// AppIndicator tray: the tray image on disk, the menu built from the model, clicks by id.
#include "tray_indicator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "build_settings.h"
#include "platform/replace_file.h"

// Last: X11's headers define macros (None, Status) that would clash with names above.
#include <gdk/gdkx.h>

namespace vostal::shell {

namespace {

// Key under which each menu item keeps its id string. The item's activate handler reads it back.
constexpr const char* id_key = "vostal-item-id";
// Serves both as the tray image's file stem and as the icon name the indicator looks up in that
// file's folder, so the two stay the same.
constexpr const char* tray_image_name = "vostal-tray";

// The user's runtime folder's folder named for the application's id, made private; one we do not own, or one that
// is not a plain folder, is not used.
Result<std::filesystem::path> private_runtime_folder(const std::filesystem::path& runtime_folder) {
  // Creation is tried first. An existing entry is accepted and then checked, since mkdir's mode
  // only applies to a folder it makes.
  std::filesystem::path folder = runtime_folder / app_id();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error());
  struct stat facts {};
  // lstat does not follow links, so a symbolic link in the folder's place reports as not a folder
  // and is refused.
  if (lstat(folder.c_str(), &facts) != 0) return fail(last_os_error());
  if (!S_ISDIR(facts.st_mode) || facts.st_uid != geteuid()) {
    return fail(SyncError::io_text("the runtime folder " + folder.string() + " is not ours"));
  }
  // Group or other bits are cleared. For example, mode 0755 masks to 055, which is not zero, so
  // the folder is set to 0700.
  if ((facts.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) return fail(last_os_error());
  return folder;
}

}  // namespace

bool status_notifier_watcher_present() {
  GError* error = nullptr;
  // Without a session bus there is no watcher to ask, so the answer is no.
  GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // The bus itself answers this, at once, whatever the watcher is doing.
  GVariant* answer =
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // A failed or timed-out call (2000 ms) counts as no watcher. Its error is not collected.
  if (!answer) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // The tray's selection is named per screen, such as "_NET_SYSTEM_TRAY_S0" for screen 0. Any
  // owner other than None (0) means a tray host is running.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* x_display = gdk_x11_display_get_xdisplay(display);
  return XGetSelectionOwner(x_display, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != 0;
}

Result<std::filesystem::path> write_tray_image(std::string_view png, const std::filesystem::path& runtime_folder) {
  auto folder = private_runtime_folder(runtime_folder);
  if (!folder) return fail(folder.error());
  std::filesystem::path file = *folder / (std::string(tray_image_name) + ".png");
  if (auto written = replace_file(file, png, 0600); !written) return fail(written.error());
  return file;
}

TrayIndicator::TrayIndicator(std::filesystem::path icon_file, TrayClick on_click)
    : icon_file_(std::move(icon_file)), on_click_(std::move(on_click)) {}

TrayIndicator::~TrayIndicator() {
  if (menu_) g_object_unref(menu_);
}

GtkWidget* TrayIndicator::make_item(const TrayMenuItem& item) {
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  // The id is copied into the widget with g_free as its destroy function, so the string lives
  // exactly as long as the item.
  g_object_set_data_full(G_OBJECT(widget), id_key, g_strdup(item.id.c_str()), g_free);
  // The captureless lambda becomes a plain function pointer. It receives the indicator as `self`,
  // which must outlive the menu's items.
  g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* clicked, gpointer self) {
                     const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(clicked), id_key));
                     auto* tray = static_cast<TrayIndicator*>(self);
                     if (id && tray->on_click_) tray->on_click_(id);
                   }),
                   this);
  return widget;
}

Result<void> TrayIndicator::set_menu(const TrayMenuModel& model) {
  GtkWidget* menu = gtk_menu_new();
  // Takes the floating reference, so this object owns the menu until it is replaced or destroyed.
  g_object_ref_sink(menu);
  GtkWidget* status_item = nullptr;
  for (const TrayMenuEntry& entry : model.entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
      widget = make_item(*item);
      // Only the first top-level item with id "status" becomes the status line. Items inside
      // submenus are never chosen.
      if (item->id == "status" && !status_item) status_item = widget;
    } else if (std::holds_alternative<TrayMenuSeparator>(entry)) {
      widget = gtk_separator_menu_item_new();
    } else if (const auto* sub = std::get_if<TraySubmenu>(&entry)) {
      widget = gtk_menu_item_new_with_label(sub->text.c_str());
      gtk_widget_set_sensitive(widget, sub->enabled);
      GtkWidget* submenu = gtk_menu_new();
      for (const TrayMenuItem& item : sub->items) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), make_item(item));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  // The indicator is made on the first call only. Later calls just swap its menu.
  if (!indicator_) {
    std::string folder = icon_file_.parent_path().string();
    indicator_ = adopt(app_indicator_new_with_path(std::string(app_id()).c_str(), tray_image_name,
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str()));
    // On failure the new menu is dropped, and the previous state, including status_item_, stays as
    // it was.
    if (!indicator_) {
      g_object_unref(menu);
      return fail(SyncError::message("the tray icon could not be made"));
    }
    // AppIndicator has no tooltip; its title is what the desktop shows on hover, where it shows anything.
    app_indicator_set_title(indicator_.get(), "vostal");
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  }
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  // The old menu is released only after the indicator has been given the new one.
  if (menu_) g_object_unref(menu_);
  menu_ = GTK_MENU(menu);
  // Null when the new model has no status item, which makes set_status_text fail until a later
  // menu has one.
  status_item_ = status_item;
  return {};
}

Result<void> TrayIndicator::set_status_text(std::string_view text) {
  if (!status_item_) return fail(SyncError::message("the tray menu has no status line"));
  std::string label(text);
  gtk_menu_item_set_label(GTK_MENU_ITEM(status_item_), label.c_str());
  return {};
}

bool TrayIndicator::held_by_host() { return status_notifier_watcher_present() || xembed_tray_present(); }

Result<void> TrayIndicator::set_tooltip(std::string_view text) {
  // Before the first successful set_menu there is no indicator, so this fails. Otherwise the text
  // becomes the indicator's title, which serves as its hover text.
  if (!indicator_) return fail(SyncError::message("the tray icon does not exist yet"));
  std::string title(text);
  app_indicator_set_title(indicator_.get(), title.c_str());
  return {};
}

}  // namespace vostal::shell
