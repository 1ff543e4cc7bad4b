// The application's fixed description, built once at start and read by the shell: who the
// application is, its one window, the page's policy and files and the icons.
#pragma once

#include <string_view>

#include "page_files.h"

namespace vostal::shell {

struct AppIdentity {
  std::string_view name;
  std::string_view version;
  std::string_view identifier;  // names the application's data folder
};

// The main window; the shell creates it hidden at start and never destroys it.
struct WindowDefinition {
  std::string_view label;
  std::string_view title;
  std::string_view page;  // the address loaded at start
  int content_width = 0;  // logical pixels
  int content_height = 0;
  bool resizable = false;
  bool visible_at_start = false;
};

// The page and icons as the build embedded them.
struct EmbeddedAssets {
  FileTable page_files;  // "/index.html", "/app.js", "/app.css", "/js/…"
  std::string_view policy;
};

struct AppContext {
  AppIdentity identity;
  WindowDefinition window;
  std::string_view policy;  // the page's content security policy
  FileTable page_files;
  FileTable window_icons;          // PNGs of 16 to 256 pixels, the window's default icon list
  std::string_view tray_icon_png;  // 44 × 44
};

// The context from constants and the given assets; it reads nothing else.
AppContext build_app_context(const EmbeddedAssets& assets);

// The policy text from the one file that holds it, without the line break at its end.
std::string_view embedded_policy();

// The window's icons built into the program, 16 to 256 pixels.
FileTable embedded_icons();

}  // namespace vostal::shell
