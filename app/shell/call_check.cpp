// The page's call check: a pure decision over the call's facts.
#include "call_check.h"

#include <array>

#include "app.h"

namespace vostal::shell {

namespace {

// The shell's own facilities; the application uses them from native code and the page gets none.
constexpr std::array<std::string_view, 12> shell_facilities = {"app",       "autostart", "dialog",       "event",
                                                               "image",     "menu",      "notification", "path",
                                                               "resources", "tray",      "webview",      "window"};

bool from_app_page(const PageCall& call, std::string_view command_key) {
  return call.window_label == main_window_label && call.page_uri.starts_with(app_page_origin) && !command_key.empty() &&
         command_key_matches(command_key, call.key);
}

// "window.show", "plugin:dialog|open" and the like: a name in one of the facilities' namespaces.
bool names_shell_facility(std::string_view command) {
  if (command.starts_with("plugin:")) return true;
  auto dot = command.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view facility = command.substr(0, dot);
  for (std::string_view known : shell_facilities) {
    if (facility == known) return true;
  }
  return false;
}

}  // namespace

CallVerdict check_call(const PageCall& call, std::string_view command_key,
                       const std::function<bool(std::string_view)>& is_app_command) {
  if (!from_app_page(call, command_key)) return CallVerdict::Refused;
  if (is_app_command(call.command)) return CallVerdict::Allowed;
  if (names_shell_facility(call.command)) return CallVerdict::Refused;
  return CallVerdict::NotFound;
}

std::string verdict_text(CallVerdict verdict, std::string_view command) {
  switch (verdict) {
    case CallVerdict::Allowed:
      return {};
    case CallVerdict::Refused:
      return "command " + std::string(command) + " refused";
    case CallVerdict::NotFound:
      return "command " + std::string(command) + " not found";
  }
  return {};
}

}  // namespace vostal::shell
