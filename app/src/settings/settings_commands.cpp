// The bodies of the settings screen's commands.
#include "settings/settings_commands.h"

#include <nlohmann/json.hpp>

#include "api/throttle.h"
#include "cloud/sync_root_support.h"
#include "lib/computers.h"
#include "settings/settings_change.h"
#include "settings/suggest_there.h"
#include "settings/text_lists.h"
#include "status_display.h"

namespace vostal {

namespace {

constexpr const char* kNoStartAtLogin = "Start at login is not available on this computer.";

}  // namespace

CommandOutcome set_login(App& app, bool on) {
  if (!app.ports.login) return refuse_text(kNoStartAtLogin);
  StartAtLogin& login = *app.ports.login;
  if (auto switched = on ? login.enable() : login.disable(); !switched) return refuse_error(switched.error());
  auto enabled = login.is_enabled();
  return nlohmann::ordered_json(enabled ? *enabled : on);
}

CommandOutcome set_rules(App& app, std::string_view types, std::string_view names, std::uint64_t max_mb) {
  Rules rules{split_rule_list(types, RuleListKind::Types), split_rule_list(names, RuleListKind::Names), max_mb};
  CommandOutcome changed = change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    config.rules = rules;
    return std::nullopt;
  });
  if (!changed) return changed;
  return rules_json(rules);
}

CommandOutcome set_limits(App& app, std::uint64_t up, std::uint64_t down) {
  CommandOutcome saved = save_settings(app, [&](Config& config) -> std::optional<Refusal> {
    config.up_kbps = up;
    config.down_kbps = down;
    return std::nullopt;
  });
  if (!saved) return saved;
  // Transfers read the rate at every step; no pass is needed. A limit too large to count
  // in bytes stays the largest rate, never a small one.
  auto throttles = app.shared.throttles.lock();
  if (*throttles) {
    (*throttles)->up->set_rate(rate_from_kbps(up));
    (*throttles)->down->set_rate(rate_from_kbps(down));
  }
  return saved;
}

CommandOutcome set_folders(App& app, const std::vector<std::string>& skip) {
  const std::vector<std::string> computers = computers_list(app.state_folder());
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    FolderChoice choice = choose_folders(skip, std::move(config.keep), computers, clean_folder_name(config.device));
    config.skip = std::move(choice.skip);
    config.keep = std::move(choice.keep);
    return std::nullopt;
  });
}

CommandOutcome suggest_there(App& app, std::string_view local) {
  auto config = read_settings(app);
  if (!config) return refuse_error(config.error());
  return nlohmann::ordered_json(
      suggest_place(clean_folder_name(config->device), std::filesystem::path(local), config->folders));
}

CommandOutcome set_on_demand(App& app, bool on) {
  // Switching off is always allowed; on needs sync roots, and then nothing is read.
  if (on && !app.sync_roots_supported) return refuse_word("unavailable");
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    // Nor can it be switched on where the sync folder's disk cannot keep placeholders.
    if (on && !folder_keeps_placeholders(config.root)) return code_word("unavailable");
    config.on_demand = on;
    return std::nullopt;
  });
}

CommandOutcome set_folder_mode(App& app, std::string_view id, bool backup) {
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    for (auto& pair : config.folders) {
      if (pair.id == id) {
        pair.backup = backup;
        return std::nullopt;
      }
    }
    return code_word("gone");
  });
}

}  // namespace vostal
