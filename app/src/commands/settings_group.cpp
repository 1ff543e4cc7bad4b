// The settings screen's commands: their arguments, read in their fixed order, handed to
// the bodies in settings/.
#include "app.h"
#include "commands/command_table.h"
#include "settings/folder_pair_commands.h"
#include "settings/schedule_commands.h"
#include "settings/settings_commands.h"
#include "settings/settings_view.h"

namespace vostal {

namespace {

CommandOutcome settings_command(App& app, const CommandArgs&) { return settings(app); }

CommandOutcome set_when_command(App& app, const CommandArgs& args) {
  auto mode = args.read_text("mode");
  if (!mode) return reject(mode.error());
  auto every = args.read_whole32("every");
  if (!every) return reject(every.error());
  auto from = args.read_whole32("from");
  if (!from) return reject(from.error());
  auto to = args.read_whole32("to");
  if (!to) return reject(to.error());
  return apply_when(app, *mode, *every, *from, *to);
}

CommandOutcome set_login_command(App& app, const CommandArgs& args) {
  auto on = args.read_flag("on");
  if (!on) return reject(on.error());
  return set_login(app, *on);
}

CommandOutcome set_rules_command(App& app, const CommandArgs& args) {
  auto types = args.read_text("types");
  if (!types) return reject(types.error());
  auto names = args.read_text("names");
  if (!names) return reject(names.error());
  auto max_mb = args.read_whole("maxMb");
  if (!max_mb) return reject(max_mb.error());
  return set_rules(app, *types, *names, *max_mb);
}

CommandOutcome set_limits_command(App& app, const CommandArgs& args) {
  auto up = args.read_whole("up");
  if (!up) return reject(up.error());
  auto down = args.read_whole("down");
  if (!down) return reject(down.error());
  return set_limits(app, *up, *down);
}

CommandOutcome add_folder_command(App& app, const CommandArgs& args) {
  auto local = args.read_text("local");
  if (!local) return reject(local.error());
  auto there = args.read_text("there");
  if (!there) return reject(there.error());
  auto backup = args.read_flag("backup");
  if (!backup) return reject(backup.error());
  return add_folder(app, *local, *there, *backup);
}

CommandOutcome set_alerts_command(App& app, const CommandArgs& args) {
  auto on = args.read_flag("on");
  if (!on) return reject(on.error());
  return set_alerts(app, *on);
}

CommandOutcome set_folders_command(App& app, const CommandArgs& args) {
  auto skip = args.read_texts("skip");
  if (!skip) return reject(skip.error());
  return set_folders(app, *skip);
}

CommandOutcome set_battery_command(App& app, const CommandArgs& args) {
  auto on = args.read_flag("on");
  if (!on) return reject(on.error());
  return set_battery(app, *on);
}

CommandOutcome suggest_there_command(App& app, const CommandArgs& args) {
  auto local = args.read_text("local");
  if (!local) return reject(local.error());
  return suggest_there(app, *local);
}

CommandOutcome remove_folder_command(App& app, const CommandArgs& args) {
  auto id = args.read_text("id");
  if (!id) return reject(id.error());
  return remove_folder(app, *id);
}

CommandOutcome set_on_demand_command(App& app, const CommandArgs& args) {
  auto on = args.read_flag("on");
  if (!on) return reject(on.error());
  return set_on_demand(app, *on);
}

CommandOutcome set_folder_mode_command(App& app, const CommandArgs& args) {
  auto id = args.read_text("id");
  if (!id) return reject(id.error());
  auto backup = args.read_flag("backup");
  if (!backup) return reject(backup.error());
  return set_folder_mode(app, *id, *backup);
}

CommandOutcome open_web_command(App& app, const CommandArgs&) { return open_web(app); }

}  // namespace

void add_settings_commands(CommandTable& table) {
  table.add("settings", CommandRun::Inline, settings_command);
  table.add("set_when", CommandRun::Inline, set_when_command);
  table.add("set_login", CommandRun::Inline, set_login_command);
  table.add("set_rules", CommandRun::Inline, set_rules_command);
  table.add("set_limits", CommandRun::Inline, set_limits_command);
  table.add("add_folder", CommandRun::Inline, add_folder_command);
  table.add("set_alerts", CommandRun::Inline, set_alerts_command);
  table.add("set_folders", CommandRun::Inline, set_folders_command);
  table.add("set_battery", CommandRun::Inline, set_battery_command);
  table.add("suggest_there", CommandRun::Inline, suggest_there_command);
  table.add("remove_folder", CommandRun::Inline, remove_folder_command);
  table.add("set_on_demand", CommandRun::Inline, set_on_demand_command);
  table.add("set_folder_mode", CommandRun::Inline, set_folder_mode_command);
  table.add("open_web", CommandRun::Inline, open_web_command);
}

}  // namespace vostal
