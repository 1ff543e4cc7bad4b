// The application context: identity, window, policy, files and icons.
#include "app_context.h"

#include "build_settings.h"
#include "call_check.h"

namespace vostal::shell {

// Written by the build from app/icons/ and ui/csp.txt.
FileTable embedded_window_icon_files();
FileTable embedded_tray_icon_file();
FileTable embedded_policy_file();

namespace {

// The main window starts hidden and fixed at 440 × 620 logical pixels; its label is the one the
// call check accepts page commands from.
constexpr WindowDefinition main_window = {
    .label = main_window_label,
    .title = "vostal",
    .page = "vostal://app/index.html",
    .content_width = 440,
    .content_height = 620,
    .resizable = false,
    .visible_at_start = false,
};

// Drops only trailing newlines, carriage returns and spaces, so "a b \r\n" becomes "a b"; leading
// whitespace stays.
std::string_view trim_line_ends(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view embedded_policy() {
  // Without "/csp.txt" the policy is empty rather than an error.
  const EmbeddedFile* file = find_file(embedded_policy_file(), "/csp.txt");
  return file ? trim_line_ends(file->bytes) : std::string_view{};
}

FileTable embedded_icons() { return embedded_window_icon_files(); }

AppContext build_app_context(const EmbeddedAssets& assets) {
  AppContext context;
  context.identity = {.name = "vostal", .version = app_version(), .identifier = app_id()};
  context.window = main_window;
  // Policy and page files come from the given assets, not from embedded_policy(); only the icons
  // are read from the embedded tables.
  context.policy = assets.policy;
  context.page_files = assets.page_files;
  context.window_icons = embedded_icons();
  const EmbeddedFile* tray = find_file(embedded_tray_icon_file(), "/tray-44.png");
  // A missing tray icon leaves an empty view.
  context.tray_icon_png = tray ? tray->bytes : std::string_view{};
  return context;
}

}  // namespace vostal::shell
