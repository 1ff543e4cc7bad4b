// "setup", "first_plan" and "choose_folder".
#include "setup/setup_command.h"

#include <system_error>

#include "home_folder.h"
#include "job_stopped.h"
#include "lib/config.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "setup/folder_checks.h"
#include "setup/folder_pick.h"
#include "setup/initial_config.h"
#include "tray/tray.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Another set-up owns this state folder unless config.json is unreadable or names the
// same place. Called with the config.json lock held.
bool set_up_elsewhere(const fs::path& state_folder, const fs::path& folder) {
  auto config = load_config(state_folder);
  return config && !same_folder(resolved_path(config->root), resolved_path(folder));
}

AppResult<void> create_sync_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return refuse_error(SyncError::io(ec.value()));
  return {};
}

// Steps that read and write config.json, under its lock.
AppResult<void> write_first_config(App& app, const fs::path& folder, const std::string& lang) {
  std::lock_guard config_lock(app.config_mutex);
  if (set_up_elsewhere(app.state_folder(), folder)) return refuse_word("already");
  if (auto made = create_sync_folder(folder); !made) return made;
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
