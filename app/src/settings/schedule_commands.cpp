// The bodies of the schedule and switch commands.
#include "settings/schedule_commands.h"

#include <string>

#include "commands/openers.h"
#include "settings/schedule.h"
#include "settings/settings_change.h"

namespace vostal {

CommandOutcome apply_when(App& app, std::string_view mode, std::uint32_t every, std::uint32_t from, std::uint32_t to) {
  std::optional<When> when = normalized_when(mode, every, from, to);
  if (!when) return reject("mode");
  return change_settings(app, [&](Config& config) -> std::optional<std::string> {
    config.when = *when;
    return std::nullopt;
  });
}

CommandOutcome set_battery(App& app, bool on) {
  return change_settings(app, [&](Config& config) -> std::optional<std::string> {
    config.battery = on;
    return std::nullopt;
  });
}

CommandOutcome set_alerts(App& app, bool on) {
  return change_settings(app, [&](Config& config) -> std::optional<std::string> {
    config.alerts = on;
    return std::nullopt;
  });
}

CommandOutcome open_web(App& app) {
  // Always the service's own site, never the configured account address.
  open_web_page(app, "/");
  return answer_null();
}

}  // namespace vostal
