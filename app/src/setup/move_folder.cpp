// The sync folder's move around the stopped worker.
#include "setup/move_folder.h"

#include <filesystem>
#include <mutex>

#include "lib/config.h"
#include "lib/text.h"
#include "ondemand/sync_root.h"
#include "platform/rename.h"
#include "setup/folder_pick.h"
#include "worker.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// config.json is read again just before the save and only `root` changes, so a setting
// saved while the folder moved stays.
SaveRoot save_new_root(App& app, const Config& loaded) {
  return [&app, loaded](const fs::path& root) -> Result<void> {
    std::lock_guard config_lock(app.config_mutex);
    auto config = load_config(app.state_folder());
    Config updated = config ? std::move(*config) : loaded;
    updated.root = root;
    return save_config(updated);
  };
}

// The part of the move that runs with the worker down.
MoveOutcome move_with_worker_stopped(App& app, const Config& config, const fs::path& picked,
                                     const RenameFolder& rename) {
  // A worker still ending its pass could be writing into the folder: do not touch it.
  if (!stop_worker(app)) return refuse_word("folder");
  return move_sync_folder(config, picked, rename, save_new_root(app, config));
}

}  // namespace

AppResult<std::optional<std::string>> move_folder(App& app, const RenameFolder& rename) {
  if (!app.ports.folder_picker) return refuse_text("The folder picker is not available.");
  auto picked = app.ports.folder_picker->pick_folder(FolderPickFor::NewPlace, configured_language(app).value_or(""));
  if (!picked) return refuse_error(picked.error());
  if (!*picked) return std::optional<std::string>();
  auto config = load_config(app.state_folder());
  if (!config) return refuse_error(config.error());
  if (find_sync_root(config->root)) return refuse_word("ondemand");

  MoveOutcome moved = [&] {
    // A start that a settings command asks for while the folder moves would open it at its
    // old place: it waits for the move, whose own start follows.
    MovingMark moving(app);
    return move_with_worker_stopped(app, *config, **picked, rename);
  }();
  start_worker(app);
  if (!moved) return std::unexpected(moved.error());
  return to_valid_utf8(moved->native());
}

AppResult<std::optional<std::string>> move_folder(App& app) { return move_folder(app, rename_no_replace); }

void move_to_apps(App&) {}

}  // namespace vostal
