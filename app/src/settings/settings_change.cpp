// Reading and saving config.json for the settings commands.
#include "settings/settings_change.h"

#include <mutex>

#include "worker.h"

namespace vostal {

CommandOutcome save_settings(App& app, const SettingsEdit& edit) {
  std::lock_guard lock(app.config_mutex);
  auto config = load_config(app.state_folder());
  if (!config) return refuse_error(config.error());
  if (auto refusal = edit(*config)) return refuse(std::move(*refusal));
  if (auto saved = save_config(*config); !saved) return refuse_error(saved.error());
  return answer_null();
}

CommandOutcome change_settings(App& app, const SettingsEdit& edit) {
  CommandOutcome saved = save_settings(app, edit);
  if (!saved) return saved;
  // The worker reads config.json itself: the mutex is free again before it starts.
  start_worker(app);
  send_worker_command(app, WorkerCommand::Reload);
  return saved;
}

}  // namespace vostal
