// The answer of "settings": everything the settings screen shows and edits, in one record
// and its compact JSON form with the fifteen keys in their fixed order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "lib/config.h"
#include "refusal.h"
#include "settings/folder_summaries.h"

namespace vostal {

struct SettingsView {
  std::vector<FolderSummary> folders;
  std::vector<std::string> skip;
  std::uint64_t up_kbps = 0;
  std::uint64_t down_kbps = 0;
  bool login = false;
  std::string version;
  std::optional<std::string> update;
  std::vector<Pair> pairs;
  std::string root;
  std::vector<std::string> computers;
  Rules rules;
  When when;
  bool battery = false;
  bool alerts = true;
  // None where the system has no sync roots or the sync folder's disk keeps no placeholders.
  std::optional<bool> on_demand;
};

// "0.2.0 (" + the first seven characters of the build's commit + ")".
std::string version_text();

// Builds the record from config.json, the sync folder's state.db and `Shared`. Fails when
// config.json or the state database cannot be read.
Result<SettingsView> settings_view(App& app);

// The compact JSON form, keys in their fixed order, as the command handler writes answers.
std::string settings_text(const SettingsView& view);

// The page command "settings": its answer's JSON text.
AppResult<std::string> settings(App& app);

}  // namespace vostal
