// The bodies of the schedule and switch commands.
#include "settings/schedule_commands.h"

#include <string>

#include "settings/schedule.h"
#include "settings/settings_change.h"

namespace vostal {

CommandOutcome apply_when(App& app, std::string_view mode, std::uint32_t every, std::uint32_t from, std::uint32_t to) {
  std::optional<When> when = normalized_when(mode, every, from, to);
  // The mode is checked before change_settings, so a refused mode reads and writes nothing and
  // leaves the worker alone.
  if (!when) return refuse_word("mode");
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    config.when = *when;
    return std::nullopt;
  });
}

CommandOutcome set_battery(App& app, bool on) {
  // The edit never refuses, so the outcome is a load or save error, or null; the worker reloads
  // even when the switch already had this value.
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    config.battery = on;
    return std::nullopt;
  });
}

CommandOutcome set_alerts(App& app, bool on) {
  return change_settings(app, [&](Config& config) -> std::optional<Refusal> {
    config.alerts = on;
    return std::nullopt;
  });
}

}  // namespace vostal
