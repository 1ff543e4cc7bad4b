// The page's "pause": pause (for an hour, until tomorrow morning, until resumed) or resume.
#include "app.h"
#include "commands/command_table.h"
#include "pause/pause.h"

namespace vostal {

namespace {

CommandOutcome pause_command(App& app, const CommandArgs& args) {
  auto on = args.read_flag("on");
  if (!on) return reject(on.error());
  auto how = args.read_optional_text("how");
  if (!how) return reject(how.error());
  set_paused(app, *on, pause_deadline(app, how->value_or("")));
  return answer_null();
}

}  // namespace

void add_pause_commands(CommandTable& table) { table.add("pause", CommandRun::Inline, pause_command); }

}  // namespace vostal
