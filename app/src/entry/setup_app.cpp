// The setup step the shell runs once its event loop is ready: everything the application
// starts with, in its order.
#include "entry/setup_app.h"

#include <string>
#include <utility>

#include "api/tokens.h"
#include "lib/config.h"
#include "startup.h"
#include "tray/tray.h"
#include "update/update_checker.h"
#include "worker.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

bool tokens_present(const fs::path& state_folder) { return load_tokens(state_folder).has_value(); }

// Syncing was started before when the program is set up, signed in and was told to start.
bool started_before(const fs::path& state_folder) {
  return load_config(state_folder).has_value() && tokens_present(state_folder) && read_started(state_folder);
}

std::string language_of(const fs::path& state_folder) {
  auto config = load_config(state_folder);
  return config ? config->lang : std::string("en");
}

}  // namespace

Result<std::shared_ptr<App>> setup_app(AppPorts ports, WorkerBody worker_body) {
  auto folder = choose_state_folder();
  if (!folder) return fail(folder.error());
  if (auto made = create_state_folder(*folder); !made) return fail(made.error());
  std::string lang = language_of(*folder);
  const bool started = started_before(*folder);
  auto app = make_app(std::move(*folder), std::move(lang), std::move(ports));
  if (worker_body) app->worker_body = std::move(worker_body);
  if (auto tray = build_tray(*app); !tray) return fail(tray.error());
  start_update_checker(app);
  renew_start_at_login(*app);
  if (started) start_worker(*app);
  // Without a tray host the icon is not seen: the window is the way in.
  if (!started || !tray_held(*app)) show_main_window(*app);
  return app;
}

}  // namespace vostal
