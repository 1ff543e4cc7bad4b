// The pairs group of page commands: adding and removing further folder pairs. Their bodies
// are in settings/.
#include "app.h"
#include "commands/command_table.h"
#include "settings/folder_pair_commands.h"

namespace vostal {

std::vector<Command> pairs_commands() {
  constexpr auto run = CommandRun::Inline;
  return {
      declare_command("add_folder", run, {"folder", "inside", "there", "taken"}, add_folder, text_arg("local"),
                      text_arg("there"), flag_arg("backup")),
      declare_command("remove_folder", run, {"gone"}, remove_folder, text_arg("id")),
  };
}

}  // namespace vostal
