// The sign-in job and what follows it, and the sign-out.
#include "setup/sign_in.h"

#include <nlohmann/json.hpp>

#include "api/tokens.h"
#include "auth/sign_in.h"
#include "setup/blocking_job.h"
#include "startup.h"
#include "status_display.h"
#include "worker.h"

namespace vostal {

BrowserSignIn loopback_sign_in(App& app) {
  return [urls = app.ports.urls, events = app.ports.events](const Config& config, std::stop_token stop) {
    UrlOpener open = [urls, events](std::string_view address) {
      if (events)
        (void)events->emit("sign_in", nlohmann::json{{"address", address}}.dump(
                                          -1, ' ', false, nlohmann::json::error_handler_t::replace));
      if (urls) urls->open_url(address);
    };
    return sign_in_loopback(config, open, system_clock(), std::move(stop));
  };
}

Result<void> sign_in_job(const std::filesystem::path& state_folder, const BrowserSignIn& browser_sign_in,
                         std::stop_token stop) {
  auto config = load_config(state_folder);
  if (!config) return fail(config.error());
  return browser_sign_in(*config, std::move(stop));
}

std::expected<void, std::string> sign_in(App& app, const BrowserSignIn& browser_sign_in) {
  std::expected<void, std::string> signed_in;
  {
    SignInTurn turn(app.sign_in_turns);
    if (!turn.running()) return std::unexpected(std::string(sign_in_replaced_text));
    signed_in = run_blocking_job<void>([state_folder = app.state_folder(), browser_sign_in, stop = turn.stop()] {
      return sign_in_job(state_folder, browser_sign_in, stop);
    });
  }
  if (!signed_in) return signed_in;
  show_main_window(app);
  if (read_started(app.state_folder())) {
    start_worker(app);
    send_sync_now(app);
  }
  return {};
}

std::expected<void, std::string> sign_in(App& app) { return sign_in(app, loopback_sign_in(app)); }

void sign_out(App& app) {
  // Taken under the lock every renewal stores through, so a pass that goes on after Stop
  // cannot write the sign-in back. A failure is no reason to stop: the worker still goes.
  (void)sign_out(app.state_folder());
  stop_worker(app);
  apply_status(app, new_status(StatusState::SignedOut, sync_error_text(SyncError::signed_out())));
}

}  // namespace vostal
