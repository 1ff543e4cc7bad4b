// The page's commands that the status screen and the first run use directly: "view",
// "start", "answer", "sync_now", "open_folder" and "open_download".
#include <mutex>
#include <string>

#include "app.h"
#include "commands/command_table.h"
#include "commands/openers.h"
#include "commands/view.h"
#include "lib/config.h"
#include "lib/error.h"
#include "lib/state_db.h"
#include "startup.h"
#include "worker.h"

namespace vostal {

namespace {

constexpr std::string_view answer_meta_key = "answer";

CommandOutcome view_command(App& app, const CommandArgs&) { return view_json(read_view(app)); }

// Records the started flag in the sync folder's state database before starting anything, so a
// database that cannot be opened or written rejects the call and leaves the worker unstarted.
CommandOutcome start_command(App& app, const CommandArgs&) {
  auto db = open_state_db(app.state_folder());
  if (!db) return reject(sync_error_text(db.error()));
  if (auto written = db->meta_set(started_meta_key, "1"); !written) return reject(sync_error_text(written.error()));
  // The login port may be absent; a failure to enable start at login is dropped and does not stop
  // the start.
  if (app.ports.login) (void)app.ports.login->enable();
  start_worker(app);
  return answer_null();
}

// Opens the state database in the given folder afresh for each write; an open failure is passed up
// unchanged.
Result<void> write_answer(const std::filesystem::path& state_folder, std::string_view value) {
  auto db = open_state_db(state_folder);
  if (!db) return fail(db.error());
  return db->meta_set(answer_meta_key, value);
}

// The user's answer about a held mass removal, for the sync folder and every pair; the
// engine reads it when it next plans each folder.
CommandOutcome answer_command(App& app, const CommandArgs& args) {
  auto remove = args.read_flag("remove");
  if (!remove) return reject(remove.error());
  // The lambda holds config_mutex only while config.json is loaded, so the lock is released before
  // any state database is written.
  Result<Config> config = [&] {
    std::lock_guard lock(app.config_mutex);
    return load_config(app.state_folder());
  }();
  if (!config) return reject(sync_error_text(config.error()));
  const std::string_view value = *remove ? "remove" : "restore";
  // The sync folder is written first, then each pair in config order; the first failing write
  // rejects the call, and the writes already made stay.
  if (auto written = write_answer(app.state_folder(), value); !written) return reject(sync_error_text(written.error()));
  for (const Pair& pair : config->folders) {
    if (auto written = write_answer(pair_config(*config, pair).state_folder, value); !written)
      return reject(sync_error_text(written.error()));
  }
  // A sync is asked for only after every folder holds the answer, so the next plan of each folder
  // reads it.
  send_sync_now(app);
  return answer_null();
}

// The worker is started before the sync request is sent.
CommandOutcome sync_now_command(App& app, const CommandArgs&) {
  start_worker(app);
  send_sync_now(app);
  return answer_null();
}

// The outcome of opening is dropped: the page gets null whether the folder opened, is not set up
// or is not a folder.
CommandOutcome open_folder_command(App& app, const CommandArgs&) {
  (void)open_sync_folder(app);
  return answer_null();
}

CommandOutcome open_download_command(App& app, const CommandArgs&) {
  open_web_page(app, "/download/");
  return answer_null();
}

}  // namespace

// All six run inline; the first argument is the exact name the page calls.
void add_main_commands(CommandTable& table) {
  table.add("view", CommandRun::Inline, view_command);
  table.add("start", CommandRun::Inline, start_command);
  table.add("answer", CommandRun::Inline, answer_command);
  table.add("sync_now", CommandRun::Inline, sync_now_command);
  table.add("open_folder", CommandRun::Inline, open_folder_command);
  table.add("open_download", CommandRun::Inline, open_download_command);
}

}  // namespace vostal
