// The bodies of the schedule and switch commands.
#include "settings/schedule_commands.h"

#include <string>

#include "build_settings.h"
#include "settings/schedule.h"
#include "settings/settings_change.h"

namespace vostal {

CommandAnswer apply_when(App& app, std::string_view mode, std::uint32_t every, std::uint32_t from, std::uint32_t to) {
  std::optional<When> when = normalized_when(mode, every, from, to);
  if (!when) return refuse("mode");
  return change_settings(app, [&](Config& config) -> std::optional<std::string> {
    config.when = *when;
    return std::nullopt;
  });
}

CommandAnswer set_battery(App& app, bool on) {
  return change_settings(app, [&](Config& config) -> std::optional<std::string> {
    config.battery = on;
    return std::nullopt;
  });
}

CommandAnswer set_alerts(App& app, bool on) {
  return change_settings(app, [&](Config& config) -> std::optional<std::string> {
    config.alerts = on;
    return std::nullopt;
  });
}

CommandAnswer open_web(App& app) {
  // Always the service's own site, never the configured account address.
  if (app.ports.urls) app.ports.urls->open_url(std::string(web_address()) + "/");
  return json_null;
}

}  // namespace vostal
