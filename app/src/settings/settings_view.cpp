// Building and writing the settings screen's record.
#include "settings/settings_view.h"

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "lib/computers.h"
#include "lib/state_db.h"
#include "lib/text.h"
#include "settings/settings_change.h"
#include "status_display.h"

namespace vostal {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kShownCommitLength = 7;
constexpr std::size_t kSettingsKeys = 15;

bool login_enabled(App& app) {
  if (!app.ports.login) return false;
  auto enabled = app.ports.login->is_enabled();
  return enabled && *enabled;
}

std::vector<std::string> without_own(const std::vector<std::string>& computers, std::string_view own) {
  std::vector<std::string> others;
  for (const auto& name : computers) {
    if (name != own) others.push_back(name);
  }
  return others;
}

Json pair_json(const Pair& pair) {
  Json out = Json::object();
  out["id"] = pair.id;
  out["local"] = pair.local.native();
  out["there"] = pair.there;
  out["backup"] = pair.backup;
  return out;
}

// A big drive lists tens of thousands of folders: each object and the list are made at
// their size at once.
Json folder_json(const FolderSummary& folder) {
  Json out = Json::object();
  auto& fields = out.get_ref<Json::object_t&>();
  fields.reserve(3);
  fields.emplace_back("path", folder.path);
  fields.emplace_back("size", folder.size);
  fields.emplace_back("files", folder.files);
  return out;
}

Json folders_json(const std::vector<FolderSummary>& folders) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(folders.size());
  for (const auto& folder : folders) items.push_back(folder_json(folder));
  return out;
}

Json when_json(const When& when) {
  Json out = Json::object();
  out["mode"] = when.mode;
  out["every"] = when.every;
  out["from"] = when.from;
  out["to"] = when.to;
  return out;
}

}  // namespace

std::string version_text() {
  return std::string(app_version()) + " (" + std::string(build_commit().substr(0, kShownCommitLength)) + ")";
}

Result<SettingsView> settings_view(App& app) {
  auto config = read_settings(app);
  if (!config) return fail(config.error());
  // One connection for the computers list and the drive's folders: opening state.db costs
  // as much as reading the list. A state.db that cannot be opened fails the call either way.
  auto db = open_state_db(app.state_folder());
  if (!db) return fail(db.error());
  config->computers = computers_list(*db);
  const std::string own = clean_folder_name(config->device);
  std::vector<std::string> skip = effective_skip(*config, config->computers, own);

  // Kept by the sync worker after each pass that wrote the listing; counted from every
  // row only when a write came after that.
  auto sums = db->folder_sums();
  if (!sums) return fail(sums.error());
  auto dirs = db->dirs_all();
  if (!dirs) return fail(dirs.error());

  SettingsView view;
  view.folders = folder_summaries(std::move(*sums), *dirs, skip, config->folders);
  view.skip = std::move(skip);
  view.update = app.shared.update.get();
  view.login = login_enabled(app);
  view.version = version_text();
  view.pairs = config->folders;
  view.root = to_valid_utf8(config->root.native());
  view.computers = without_own(config->computers, own);
  view.rules = config->rules;
  view.when = config->when;
  view.up_kbps = config->up_kbps;
  view.down_kbps = config->down_kbps;
  view.battery = config->battery;
  view.alerts = config->alerts;
  if (app.sync_roots_supported) view.on_demand = config->on_demand;
  return view;
}

nlohmann::ordered_json settings_json(const SettingsView& view) {
  Json out = Json::object();
  // Made at its size at once: a growing object copies its entries rather than moving them
  // (their keys are const), and the first entry holds the whole folder list.
  out.get_ref<Json::object_t&>().reserve(kSettingsKeys);
  out["folders"] = folders_json(view.folders);
  out["skip"] = view.skip;
  out["up_kbps"] = view.up_kbps;
  out["down_kbps"] = view.down_kbps;
  out["login"] = view.login;
  out["version"] = view.version;
  out["update"] = view.update ? Json(*view.update) : Json(nullptr);
  out["pairs"] = Json::array();
  for (const auto& pair : view.pairs) out["pairs"].push_back(pair_json(pair));
  out["root"] = view.root;
  out["computers"] = view.computers;
  out["rules"] = rules_json(view.rules);
  out["when"] = when_json(view.when);
  out["battery"] = view.battery;
  out["alerts"] = view.alerts;
  out["on_demand"] = view.on_demand ? Json(*view.on_demand) : Json(nullptr);
  return out;
}

CommandOutcome settings(App& app) {
  auto view = settings_view(app);
  if (!view) return refuse_error(view.error());
  return settings_json(*view);
}

}  // namespace vostal
