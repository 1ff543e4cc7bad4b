// The setup group of page commands: the first set-up, the first plan, the folder picker, the
// sign-in and sign-out, and moving the sync folder. All but "setup" run as background jobs.
#include "app.h"
#include "commands/command_table.h"
#include "setup/move_folder.h"
#include "setup/setup_command.h"
#include "setup/sign_in.h"

namespace vostal {

namespace {

// The AppResult error goes to refuse as it is; success answers null.
CommandOutcome done_or_refused(const AppResult<void>& outcome) {
  if (!outcome) return refuse(outcome.error());
  return answer_null();
}

CommandOutcome text_or_null(const std::optional<std::string>& text) {
  if (!text) return answer_null();
  return nlohmann::ordered_json(*text);
}

// The two texts arrive already read by the text_arg readers in the declaration, in the same order
// as these parameters.
CommandOutcome setup_command(App& app, const std::string& folder, const std::string& lang) {
  return done_or_refused(setup(app, folder, lang));
}

CommandOutcome first_plan_command(App& app) {
  auto summary = first_plan(app);
  // The summary is a local, so its error is moved into the refusal instead of copied.
  if (!summary) return refuse(std::move(summary.error()));
  return first_plan_json(*summary);
}

CommandOutcome choose_folder_command(App& app) { return text_or_null(choose_folder(app)); }

CommandOutcome sign_in_command(App& app) { return done_or_refused(sign_in(app)); }

CommandOutcome sign_out_command(App& app) {
  sign_out(app);
  return answer_null();
}

// A failed move is refused; a successful one answers its text, or null when there is none.
CommandOutcome move_folder_command(App& app) {
  auto moved = move_folder(app);
  if (!moved) return refuse(std::move(moved.error()));
  return text_or_null(*moved);
}

CommandOutcome move_to_apps_command(App& app) {
  move_to_apps(app);
  return answer_null();
}

}  // namespace

// Each handler's parameters after App& match, in order, the argument readers listed after it in
// its declaration.
std::vector<Command> setup_commands() {
  constexpr auto job = CommandRun::Async;
  return {
      declare_command("setup", CommandRun::Inline, {"folder", "already"}, setup_command, text_arg("folder"),
                      text_arg("lang")),
      declare_command("first_plan", job, {"folder"}, first_plan_command),
      declare_command("choose_folder", job, {}, choose_folder_command),
      declare_command("sign_in", job, {}, sign_in_command),
      declare_command("sign_out", job, {}, sign_out_command),
      declare_command("move_folder", job, {"ondemand", "folder", "same", "inside", "exists", "disk"},
                      move_folder_command),
      declare_command("move_to_apps", job, {}, move_to_apps_command),
  };
}

}  // namespace vostal
