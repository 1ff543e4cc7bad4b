// The tray menu as plain data: what the application wants shown, which the shell's
// tray adapter turns into the toolkit's menu.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace vostal {

// A clickable line; its id comes back in the menu event.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;

  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenuSeparator {
  bool operator==(const TrayMenuSeparator&) const = default;
};

// A submenu sends no event itself; only its items do.
struct TraySubmenu {
  std::string text;
  bool enabled = true;
  std::vector<TrayMenuItem> items;

  bool operator==(const TraySubmenu&) const = default;
};

using TrayMenuEntry = std::variant<TrayMenuItem, TrayMenuSeparator, TraySubmenu>;

// The whole menu, top to bottom.
struct TrayMenuModel {
  std::vector<TrayMenuEntry> entries;

  bool operator==(const TrayMenuModel&) const = default;
};

}  // namespace vostal
