// The page's commands of the first set-up, the sign-in and moving the sync folder.
#include "app.h"
#include "commands/command_table.h"
#include "setup/move_folder.h"
#include "setup/setup_command.h"
#include "setup/sign_in.h"

namespace vostal {

namespace {

// Maps a failed outcome to a rejection carrying its text, and success to a null answer.
CommandOutcome done_or_refused(const std::expected<void, std::string>& outcome) {
  if (!outcome) return reject(outcome.error());
  return answer_null();
}

// An absent text answers JSON null; a present one answers a JSON string.
CommandOutcome text_or_null(const std::optional<std::string>& text) {
  if (!text) return answer_null();
  return nlohmann::ordered_json(*text);
}

// Arguments are read in order, "folder" then "lang"; the first that cannot be read rejects with
// its own error and setup is never called.
CommandOutcome setup_command(App& app, const CommandArgs& args) {
  auto folder = args.read_text("folder");
  if (!folder) return reject(folder.error());
  auto lang = args.read_text("lang");
  if (!lang) return reject(lang.error());
  return done_or_refused(setup(app, *folder, *lang));
}

CommandOutcome first_plan_command(App& app, const CommandArgs&) {
  auto summary = first_plan(app);
  if (!summary) return reject(summary.error());
  return first_plan_json(*summary);
}

CommandOutcome choose_folder_command(App& app, const CommandArgs&) { return text_or_null(choose_folder(app)); }

CommandOutcome sign_in_command(App& app, const CommandArgs&) { return done_or_refused(sign_in(app)); }

CommandOutcome sign_out_command(App& app, const CommandArgs&) {
  sign_out(app);
  return answer_null();
}

// A failed move rejects with its text; a successful move may still carry no text, which answers
// null.
CommandOutcome move_folder_command(App& app, const CommandArgs&) {
  auto moved = move_folder(app);
  if (!moved) return reject(moved.error());
  return text_or_null(*moved);
}

CommandOutcome move_to_apps_command(App& app, const CommandArgs&) {
  move_to_apps(app);
  return answer_null();
}

}  // namespace

// Only "setup" is inline; every other setup command is registered as a background job.
void add_setup_commands(CommandTable& table) {
  table.add("setup", CommandRun::Inline, setup_command);
  table.add("first_plan", CommandRun::Async, first_plan_command);
  table.add("choose_folder", CommandRun::Async, choose_folder_command);
  table.add("sign_in", CommandRun::Async, sign_in_command);
  table.add("sign_out", CommandRun::Async, sign_out_command);
  table.add("move_folder", CommandRun::Async, move_folder_command);
  table.add("move_to_apps", CommandRun::Async, move_to_apps_command);
}

}  // namespace vostal
