// The state folder, what was started before, the setup step and the main window's rules.
#include "startup.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "api/tokens.h"
#include "build_settings.h"
#include "home_folder.h"
#include "lib/config.h"
#include "lib/state_db.h"
#include "platform/private_folder.h"
#include "worker.h"

namespace vostal {

namespace {

namespace fs = std::filesystem;

// An environment variable's value when it is set and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The application's data folder: $XDG_DATA_HOME/com.vostal.sync, else under ~/.local/share.
// A relative XDG_DATA_HOME is ignored, as the base-directory rules ask.
Result<fs::path> app_data_folder() {
  if (auto data_home = env_text("XDG_DATA_HOME"); data_home && fs::path(*data_home).is_absolute())
    return fs::path(*data_home) / app_id();
  if (fs::path home = user_home_folder(); !home.empty()) return home / ".local" / "share" / app_id();
  return fail(SyncError::message("The app's data folder can't be found: HOME is not set."));
}

}  // namespace

Result<fs::path> choose_state_folder() {
  if (auto chosen = env_text("VOSTAL_STATE")) return fs::path(*chosen);
  return app_data_folder();
}

std::string single_copy_id(const fs::path& state_folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(state_folder, error);
  if (error) absolute = state_folder;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // FNV-1a, 64 bits: the same on every build, unlike std::hash.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id = std::string(app_id()) + ".s";
  for (int shift = 60; shift >= 0; shift -= 4) id += digits[(hash >> shift) & 0xf];
  return id;
}

Result<void> create_state_folder(const fs::path& folder) {
  if (folder.empty()) return fail(SyncError::io(ENOENT));
  return make_private_folders(folder);
}

bool read_started(const fs::path& state_folder) {
  auto db = open_state_db(state_folder);
  if (!db) return false;
  auto value = db->meta_get(started_meta_key);
  return value && value->has_value();
}

std::optional<fs::path> sync_folder_path(App& app) {
  auto config = load_config(app.state_folder());
  if (!config) return std::nullopt;
  return std::move(config->root);
}

void show_main_window(App& app) {
  if (!app.ports.window) return;
  WindowPort& window = *app.ports.window;
  (void)window.show();
  (void)window.unminimize();
  (void)window.focus();
}

bool tray_held(App& app) { return app.ports.tray && app.ports.tray->held_by_host(); }

void quit(App& app) {
  send_worker_command(app, WorkerCommand::Stop);
  if (app.ports.exit) app.ports.exit->exit(0);
}

bool on_window_event(App& app, WindowEvent event) {
  if (event != WindowEvent::CloseRequested) return false;
  // With no tray, a hidden window would leave a program nobody can reach: closing ends it.
  if (!tray_held(app)) {
    quit(app);
    return true;
  }
  // Closing hides: the page keeps its state and syncing goes on from the tray.
  if (app.ports.window) (void)app.ports.window->hide();
  return true;
}

void renew_start_at_login(App& app) {
  if (!app.ports.login) return;
  auto enabled = app.ports.login->is_enabled();
  if (enabled && *enabled) (void)app.ports.login->enable();
}

}  // namespace vostal
