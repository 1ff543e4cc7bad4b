// "setup", "first_plan" and "choose_folder".
#include "setup/setup_command.h"

#include "home_folder.h"
#include "job_stopped.h"
#include "lib/config.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "platform/served_folders.h"
#include "setup/folder_checks.h"
#include "setup/folder_pick.h"
#include "setup/folder_probe.h"
#include "setup/initial_config.h"
#include "startup.h"
#include "tray/tray.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Another set-up owns this state folder unless config.json is unreadable or names the same
// place. A set-up that never started syncing and whose folder can no longer be used owns
// nothing: the user goes back to the folder step and picks another. Called with the
// config.json lock held.
bool set_up_elsewhere(App& app, const fs::path& folder) {
  auto config = load_config(app.state_folder());
  if (!config || same_folder(resolved_path(config->root), resolved_path(folder))) return false;
  return read_started(app.state_folder()) || check_folder_usable(app.disk(), config->root).has_value();
}

// A folder that cannot be made, or that this user cannot make files in, is refused here:
// past this step nothing would get the user back to choosing another. Once syncing started
// (a set-up run again for its own folder), the folder may be served by this very process,
// which never goes through its own mount: the sync worker reports its folder's troubles.
AppResult<void> make_sync_folder(App& app, const fs::path& folder) {
  if (!app.disk().make_folders(past_own_mounts(folder))) return refuse_word("folder");
  if (!read_started(app.state_folder()) && !probe_file_creation(app.disk(), folder)) return refuse_word("folder");
  return {};
}

// False only when config.json names a folder this user can no longer make files in (or make)
// while syncing has not started; a config.json that cannot be read is left for the plan to report.
bool configured_folder_usable(App& app) {
  auto config = read_settings(app);
  if (!config || read_started(app.state_folder())) return true;
  return check_folder_usable(app.disk(), config->root).has_value();
}

// Steps that read and write config.json, under its lock.
AppResult<void> write_first_config(App& app, const fs::path& folder, const std::string& lang) {
  std::lock_guard config_lock(app.config_mutex);
  if (set_up_elsewhere(app, folder)) return refuse_word("already");
  if (auto made = make_sync_folder(app, folder); !made) return made;
  if (auto saved = save_config(initial_config(app.state_folder(), folder, lang)); !saved)
    return refuse_error(saved.error());
  return {};
}

}  // namespace

AppResult<void> setup(App& app, std::string_view folder_text, std::string_view lang_text) {
  const fs::path home = user_home_folder();
  const fs::path folder = expand_home(trim_white_space(folder_text), home);
  if (auto refused = setup_folder_refusal(folder, home, app.state_folder())) return refuse_word(*refused);
  const std::string lang = setup_lang(lang_text);
  if (auto written = write_first_config(app, folder, lang); !written) return written;
  app.shared.lang.set(lang);
  if (auto built = build_tray(app); !built) return refuse_error(built.error());
  return {};
}

AppResult<FirstPlanSummary> first_plan(App& app) {
  // The plan would only fail on such a folder, and the plan screen has no way on from there.
  if (!configured_folder_usable(app)) return refuse_word("folder");
  return run_job_step<FirstPlanSummary>([&] { return first_plan_job(app.state_folder(), app.clock()); });
}

std::optional<std::string> choose_folder(App& app) {
  if (!app.ports.folder_picker) return std::nullopt;
  // The page asks for a folder at set-up, where the vostal folder goes, and afterwards for a
  // further folder to sync.
  std::optional<std::string> lang = configured_language(app);
  FolderPickFor what = lang ? FolderPickFor::FolderPair : FolderPickFor::SyncFolder;
  auto picked = app.ports.folder_picker->pick_folder(what, lang.value_or(""));
  if (!picked || !*picked) return std::nullopt;
  return to_valid_utf8((**picked).native());
}

}  // namespace vostal
