// The schedule group of page commands: the sync schedule, the two switches of the settings
// screen, and the service's web site. The setters' bodies are in settings/.
#include "app.h"
#include "commands/command_table.h"
#include "commands/openers.h"
#include "settings/schedule_commands.h"

namespace vostal {

namespace {

CommandOutcome open_web(App& app) {
  // Always the service's own site, never the configured account address.
  open_web_page(app, "/");
  return answer_null();
}

}  // namespace

std::vector<Command> schedule_commands() {
  constexpr auto run = CommandRun::Inline;
  return {
      declare_command("set_when", run, {"mode"}, apply_when, text_arg("mode"), u32_arg("every"), u32_arg("from"),
                      u32_arg("to")),
      declare_command("set_battery", run, {}, set_battery, flag_arg("on")),
      declare_command("set_alerts", run, {}, set_alerts, flag_arg("on")),
      declare_command("open_web", run, {}, open_web),
  };
}

}  // namespace vostal
