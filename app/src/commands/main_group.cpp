// The main group of page commands, which the status screen and the first run use directly:
// "view", "start", "answer", "sync_now", "pause", "open_folder" and "open_download".
#include <string>

#include "app.h"
#include "commands/command_table.h"
#include "commands/openers.h"
#include "commands/view.h"
#include "ground/error.h"
#include "lib/config.h"
#include "lib/state_db.h"
#include "pause/pause.h"
#include "startup.h"
#include "worker.h"

namespace vostal {

namespace {

constexpr std::string_view answer_meta_key = "answer";

CommandOutcome view_command(App& app) { return view_json(read_view(app)); }

CommandOutcome start_command(App& app) {
  auto db = open_state_db(app.state_folder());
  if (!db) return refuse_error(db.error());
  if (auto written = db->meta_set(started_meta_key, "1"); !written) return refuse_error(written.error());
  if (app.ports.login) (void)app.ports.login->enable();
  start_worker(app);
  return answer_null();
}

Result<void> write_answer(const std::filesystem::path& state_folder, std::string_view value) {
  auto db = open_state_db(state_folder);
  if (!db) return fail(db.error());
  return db->meta_set(answer_meta_key, value);
}

// The user's answer about a held mass removal, for the sync folder and every pair; the
// engine reads it when it next plans each folder.
CommandOutcome answer_command(App& app, bool remove) {
  Result<Config> config = read_settings(app);
  if (!config) return refuse_error(config.error());
  const std::string_view value = remove ? "remove" : "restore";
  if (auto written = write_answer(app.state_folder(), value); !written) return refuse_error(written.error());
  for (const Pair& pair : config->folders) {
    if (auto written = write_answer(pair_config(*config, pair).state_folder, value); !written)
      return refuse_error(written.error());
  }
  send_sync_now(app);
  return answer_null();
}

CommandOutcome sync_now_command(App& app) {
  start_worker(app);
  send_sync_now(app);
  return answer_null();
}

CommandOutcome open_folder_command(App& app) {
  (void)open_sync_folder(app);
  return answer_null();
}

CommandOutcome open_download_command(App& app) {
  open_web_page(app, "/download/");
  return answer_null();
}

// Pauses (for an hour, until tomorrow morning, until resumed) or resumes.
CommandOutcome pause_command(App& app, bool on, const std::optional<std::string>& how) {
  set_paused(app, on, pause_deadline(app, how.value_or("")));
  return answer_null();
}

}  // namespace

std::vector<Command> main_commands() {
  constexpr auto run = CommandRun::Inline;
  return {
      declare_command("view", run, {}, view_command),
      declare_command("start", run, {}, start_command),
      declare_command("answer", run, {}, answer_command, flag_arg("remove")),
      declare_command("sync_now", run, {}, sync_now_command),
      declare_command("pause", run, {}, pause_command, flag_arg("on"), optional_text_arg("how")),
      declare_command("open_folder", run, {}, open_folder_command),
      declare_command("open_download", run, {}, open_download_command),
  };
}

}  // namespace vostal
