// The sign-in job and what follows it, and the sign-out.
#include "setup/sign_in.h"

#include <cstdint>

#include "api/tokens.h"
#include "auth/sign_in.h"
#include "setup/blocking_job.h"
#include "startup.h"
#include "status_display.h"
#include "worker.h"

namespace vostal {

BrowserSignIn loopback_sign_in(App& app) {
  return [urls = app.ports.urls](const Config& config) {
    UrlOpener open = [urls](std::string_view address) {
      if (urls) urls->open_url(address);
    };
    return sign_in_loopback(config, open);
  };
}

Result<void> sign_in_job(const std::filesystem::path& state_folder, const BrowserSignIn& browser_sign_in) {
  auto config = load_config(state_folder);
  if (!config) return fail(config.error());
  return browser_sign_in(*config);
}

std::expected<void, std::string> sign_in(App& app, const BrowserSignIn& browser_sign_in) {
  auto signed_in = run_blocking_job<void>(
      [state_folder = app.state_folder(), browser_sign_in] { return sign_in_job(state_folder, browser_sign_in); });
  if (!signed_in) return signed_in;
  ++*app.shared.sign_ins.lock();
  show_main_window(app);
  if (read_started(app.state_folder())) {
    start_worker(app);
    send_sync_now(app);
  }
  return {};
}

std::expected<void, std::string> sign_in(App& app) { return sign_in(app, loopback_sign_in(app)); }

void sign_out(App& app) {
  const std::uint64_t sign_ins_before = app.shared.sign_ins.get();
  // Taken under the lock every renewal stores through, so a pass that goes on after Stop
  // cannot write the sign-in back. A failure is no reason to stop: the worker still goes.
  (void)sign_out(app.state_folder());
  stop_worker(app);
  // A sign-in that ended while the worker was stopping has started syncing again: its
  // worker shows what it does, and "signed out" would be wrong.
  auto sign_ins = app.shared.sign_ins.lock();
  if (*sign_ins != sign_ins_before) return;
  apply_status(app, new_status(StatusState::SignedOut, sync_error_text(SyncError::signed_out())));
}

}  // namespace vostal
