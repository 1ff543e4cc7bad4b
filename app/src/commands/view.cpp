// Gathering the page's view of the application.
#include "commands/view.h"

#include <cstdlib>
#include <filesystem>

#include "api/tokens.h"
#include "app.h"
#include "home_folder.h"
#include "lib/computers.h"
#include "lib/config.h"
#include "lib/text.h"
#include "startup.h"

namespace vostal {

namespace {

// Paths reach the page as UTF-8; bytes that are not become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Held together, in the one order every holder of several of them keeps.
void copy_shared_slots(App& app, View& view) {
  // Every lock is taken before any value is copied, so the five values come from one moment rather
  // than from several.
  auto lang = app.shared.lang.lock();
  auto paused = app.shared.paused.lock();
  auto pause_until = app.shared.pause_until.lock();
  auto status = app.shared.status.lock();
  auto update = app.shared.update.lock();
  view.lang = *lang;
  view.paused = *paused;
  view.pause_until = *pause_until;
  // The status is copied through clone_status only when the slot holds one; otherwise view.status
  // stays empty and the JSON carries null.
  if (*status) view.status = clone_status(**status);
  view.update = *update;
}

}  // namespace

std::string suggested_folder() { return path_text(user_home_folder() / "vostal"); }

View read_view(App& app) {
  View view;
  // A config that cannot be read is no error here: configured becomes false and the device name
  // falls back to device_name().
  Result<Config> config = read_settings(app);
  view.configured = config.has_value();
  view.signed_in = load_tokens(app.state_folder()).has_value();
  view.started = read_started(app.state_folder());
  if (config) {
    view.folder = path_text(config->root);
    view.device = config->device;
    // Each further pair's local path, in config order, converted to UTF-8 like the main folder.
    for (const Pair& pair : config->folders) view.others.push_back(path_text(pair.local));
  } else {
    view.device = device_name();
  }
  copy_shared_slots(app, view);
  view.suggested = suggested_folder();
  return view;
}

nlohmann::ordered_json view_json(const View& view) {
  nlohmann::ordered_json j;
  j["configured"] = view.configured;
  j["signed_in"] = view.signed_in;
  j["started"] = view.started;
  j["folder"] = view.folder;
  j["device"] = view.device;
  j["lang"] = view.lang;
  j["paused"] = view.paused;
  // Absent optionals become JSON null, so every key is present in each answer.
  j["pause_until"] = view.pause_until ? nlohmann::ordered_json(*view.pause_until) : nlohmann::ordered_json(nullptr);
  j["status"] = view.status ? status_json(*view.status) : nlohmann::ordered_json(nullptr);
  j["suggested"] = view.suggested;
  j["update"] = view.update ? nlohmann::ordered_json(*view.update) : nlohmann::ordered_json(nullptr);
  j["installer"] = view.installer;
  j["others"] = view.others;
  return j;
}

}  // namespace vostal
