// Reading and saving config.json for the settings commands.
#include "settings/settings_change.h"

#include <mutex>

#include "worker.h"

namespace vostal {

CommandAnswer save_settings(App& app, const SettingsEdit& edit) {
  std::lock_guard lock(app.config_mutex);
  auto config = load_config(app.state_folder());
  if (!config) return refuse(config.error());
  if (auto refusal = edit(*config)) return refuse(std::move(*refusal));
  if (auto saved = save_config(*config); !saved) return refuse(saved.error());
  return json_null;
}

CommandAnswer change_settings(App& app, const SettingsEdit& edit) {
  CommandAnswer saved = save_settings(app, edit);
  if (!saved) return saved;
  // The worker reads config.json itself: the mutex is free again before it starts.
  start_worker(app);
  send_worker_command(app, WorkerCommand::Reload);
  return saved;
}

Result<Config> read_settings(App& app) {
  std::lock_guard lock(app.config_mutex);
  return load_config(app.state_folder());
}

}  // namespace vostal
