// Building and writing the settings screen's record.
#include "settings/settings_view.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "build_settings.h"
#include "cloud/sync_root_support.h"
#include "lib/computers.h"
#include "lib/state_db.h"
#include "lib/text.h"
#include "settings/settings_change.h"
#include "status_display.h"

namespace vostal {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kShownCommitLength = 7;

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

// A text as the JSON writer writes it in an answer. Most paths are plain ASCII with nothing
// to escape and are copied as they are; any other goes through the writer itself, so that
// escapes and broken UTF-8 come out exactly as in every other answer.
void write_text(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void write_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The folder list is the bulk of the answer (tens of thousands of folders on a big drive):
// written straight into the text, with no JSON value made for each folder.
void write_folders(std::string& out, const std::vector<FolderSummary>& folders) {
  out += '[';
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"path\":";
    write_text(out, folders[i].path);
    out += ",\"size\":";
    write_number(out, folders[i].size);
    out += ",\"files\":";
    write_number(out, folders[i].files);
    out += '}';
  }
  out += ']';
}

// Room for the folder list's text: its paths and, for each, the keys and two numbers.
constexpr std::size_t kFolderTextBesidesPath = 64;

std::size_t folders_text_size(const std::vector<FolderSummary>& folders) {
  std::size_t size = 2;
  for (const auto& folder : folders) size += folder.path.size() + kFolderTextBesidesPath;
  return size;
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
  // Not offered where the sync folder's disk cannot keep placeholders either.
  if (app.sync_roots_supported && folder_keeps_placeholders(config->root)) view.on_demand = config->on_demand;
  return view;
}

std::string settings_text(const SettingsView& view) {
  // The other fourteen keys are few and small: the JSON writer writes them, after an empty
  // folder list whose place the written list takes.
  Json rest = Json::object();
  rest["folders"] = Json::array();
  rest["skip"] = view.skip;
  rest["up_kbps"] = view.up_kbps;
  rest["down_kbps"] = view.down_kbps;
  rest["login"] = view.login;
  rest["version"] = view.version;
  rest["update"] = view.update ? Json(*view.update) : Json(nullptr);
  rest["pairs"] = Json::array();
  for (const auto& pair : view.pairs) rest["pairs"].push_back(pair_json(pair));
  rest["root"] = view.root;
  rest["computers"] = view.computers;
  rest["rules"] = rules_json(view.rules);
  rest["when"] = when_json(view.when);
  rest["battery"] = view.battery;
  rest["alerts"] = view.alerts;
  rest["on_demand"] = view.on_demand ? Json(*view.on_demand) : Json(nullptr);
  const std::string rest_text = rest.dump(-1, ' ', false, Json::error_handler_t::replace);
  constexpr std::string_view kEmptyFolders = "{\"folders\":[]";

  std::string out;
  out.reserve(folders_text_size(view.folders) + rest_text.size());
  out += "{\"folders\":";
  write_folders(out, view.folders);
  out.append(rest_text, kEmptyFolders.size(), std::string::npos);
  return out;
}

AppResult<std::string> settings(App& app) {
  auto view = settings_view(app);
  if (!view) return refuse_error(view.error());
  return settings_text(*view);
}

}  // namespace vostal
