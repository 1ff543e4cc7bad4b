// Pause and resume, and the timer that ends a pause with a deadline.
#include "pause/pause.h"

#include <chrono>
#include <utility>

#include "app.h"
#include "app_time.h"
#include "platform/threads.h"
#include "tray/tray.h"
#include "worker.h"

namespace vostal {

void set_paused(App& app, bool paused, std::optional<std::int64_t> deadline) {
  // Resuming clears the stored deadline, which makes any running timer see a different value and
  // end.
  if (!paused) deadline.reset();
  app.shared.paused.set(paused);
  app.shared.pause_until.set(deadline);
  post_tray_rebuild(app);
  send_worker_command(app, paused ? WorkerCommand::Pause : WorkerCommand::Resume);
  // The timer holds a shared App so the application outlives its sleep; each pause with a deadline
  // starts its own timer.
  if (paused && deadline) {
    spawn_detached([app = app.shared_from_this(), end = *deadline]() mutable { pause_timer(std::move(app), end); });
  }
}

std::optional<std::int64_t> pause_deadline(App& app, std::string_view choice) {
  return pause_deadline(choice, app_unix_now(app));
}

void pause_timer(std::shared_ptr<App> app, std::int64_t deadline) {
  for (;;) {
    app->clock().sleep_for(std::chrono::seconds(pause_timer_look_seconds));
    // A newer pause or a resume has replaced this deadline, so this timer is stale and stops
    // without resuming.
    if (app->shared.pause_until.get() != deadline) return;
    if (app_unix_now(*app) >= deadline) {
      set_paused(*app, false, std::nullopt);
      return;
    }
  }
}

}  // namespace vostal
