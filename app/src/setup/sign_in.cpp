// The sign-in job and what follows it, and the sign-out.
#include "setup/sign_in.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/tokens.h"
#include "auth/sign_in.h"
#include "job_stopped.h"
#include "platform/threads.h"
#include "startup.h"
#include "status_display.h"
#include "worker.h"

namespace vostal {

namespace {

// What the page hears of a sign-in: the address the browser was sent to, at once; the same
// again once the wait has gone on for a while, when the page lets the user start it again; and
// again as soon as the opener says it failed, so that the page need not ask whether a browser
// opened. Each notice carries all that is known.
class SignInNotices {
 public:
  SignInNotices(std::shared_ptr<PageEvents> events, std::shared_ptr<Clock> clock)
      : told_(std::make_shared<Told>(std::move(events))), clock_(std::move(clock)) {}
  ~SignInNotices() {
    {
      std::lock_guard lock(told_->mutex);
      told_->over = true;
    }
    changed_.notify_all();
    if (waiter_.joinable()) waiter_.join();
  }
  SignInNotices(const SignInNotices&) = delete;
  SignInNotices& operator=(const SignInNotices&) = delete;

  void opened(std::string_view address) {
    {
      std::lock_guard lock(told_->mutex);
      told_->address = address;
      told_->tell();
    }
    if (waiter_.joinable() || !clock_) return;
    waiter_ = spawn_joinable([this] {
      std::unique_lock lock(told_->mutex);
      const bool over =
          clock_->wait_until(lock, changed_, clock_->now() + sign_in_again_after, [this] { return told_->over; });
      if (over) return;
      told_->again = true;
      told_->tell();
    });
  }

  // What the opener calls when it failed: on its own thread, perhaps after the sign-in ended,
  // when nobody is told any more.
  std::function<void()> when_open_failed() const {
    return [told = told_] {
      std::lock_guard lock(told->mutex);
      if (told->over) return;
      told->open_failed = true;
      told->tell();
    };
  }

 private:
  // Shared with the opener's report, which may outlive the sign-in.
  struct Told {
    explicit Told(std::shared_ptr<PageEvents> page) : events(std::move(page)) {}

    // Called with the mutex held, so that the page hears the notices in the order they were made.
    void tell() const {
      if (!events) return;
      nlohmann::ordered_json payload = {{"address", address}, {"again", again}, {"open_failed", open_failed}};
      (void)events->emit("sign_in", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    std::shared_ptr<PageEvents> events;
    std::mutex mutex;
    std::string address;
    bool again = false;
    bool open_failed = false;
    bool over = false;
  };

  std::shared_ptr<Told> told_;
  std::shared_ptr<Clock> clock_;
  std::condition_variable changed_;
  std::thread waiter_;
};

}  // namespace

BrowserSignIn loopback_sign_in(App& app) {
  return [urls = app.ports.urls, events = app.ports.events, clock = app.ports.clock](const Config& config,
                                                                                     std::stop_token stop) {
    SignInNotices notices(events, clock);
    UrlOpener open = [&notices, urls](std::string_view address) {
      notices.opened(address);
      if (urls) urls->open_url_noting_failure(address, notices.when_open_failed());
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

AppResult<void> sign_in(App& app, const BrowserSignIn& browser_sign_in) {
  AppResult<void> signed_in;
  {
    SignInTurn turn(app.sign_in_turns);
    if (!turn.running()) return refuse_text(std::string(sign_in_replaced_text));
    signed_in = run_job_step<void>([state_folder = app.state_folder(), browser_sign_in, stop = turn.stop()] {
      return sign_in_job(state_folder, browser_sign_in, stop);
    });
  }
  if (!signed_in) return signed_in;
  ++*app.shared.sign_ins.lock();
  show_main_window(app);
  if (read_started(app.state_folder())) {
    start_worker(app);
    send_sync_now(app);
  }
  return {};
}

AppResult<void> sign_in(App& app) { return sign_in(app, loopback_sign_in(app)); }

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
