// The settings group of page commands: what the settings screen shows, and start at login, skip
// rules, speed limits, switched-off folders, a new pair's drive place, files on demand and a
// pair's direction. Their bodies are in settings/.
#include "app.h"
#include "commands/command_table.h"
#include "settings/settings_commands.h"
#include "settings/settings_view.h"

namespace vostal {

std::vector<Command> settings_commands() {
  constexpr auto run = CommandRun::Inline;
  return {
      declare_text_command("settings", settings),
      declare_command("set_login", run, {}, set_login, flag_arg("on")),
      declare_command("set_rules", run, {}, set_rules, text_arg("types"), text_arg("names"), u64_arg("maxMb")),
      declare_command("set_limits", run, {}, set_limits, u64_arg("up"), u64_arg("down")),
      declare_command("set_folders", run, {}, set_folders, texts_arg("skip")),
      declare_command("suggest_there", run, {}, suggest_there, text_arg("local")),
      declare_command("set_on_demand", run, {"unavailable"}, set_on_demand, flag_arg("on")),
      declare_command("set_folder_mode", run, {"gone"}, set_folder_mode, text_arg("id"), flag_arg("backup")),
  };
}

}  // namespace vostal
