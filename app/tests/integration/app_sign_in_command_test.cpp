// "sign_in" with the sync side's browser sign-in against the fake account site, whose
// authorize page approves at once, and "sign_out" against a worker in the middle of a pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/tokens.h"
#include "fake_drive/fake_drive.h"
#include "setup/setup_command.h"
#include "setup/sign_in.h"
#include "support/app_fixture.h"
#include "support/approving_browser.h"
#include "support/signed_in_drive.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::ApprovingBrowser;
using testing::ScriptedWorker;

bool signed_in_at(const fs::path& state_folder) { return load_tokens(state_folder).has_value(); }

const std::string not_set_up = "This app is not set up yet. Run: vostal-sync setup --folder <path>";

class SignInCommand : public ::testing::Test {
 protected:
  // The sync run loop is the worker's body unless a test hands it to the stand-in.
  explicit SignInCommand(std::shared_ptr<Clock> clock = testing::system_clock_port())
      : f({.clock = std::move(clock), .urls = browser, .scripted_worker = false}) {}

  void SetUp() override { ASSERT_TRUE(drive.start()); }

  void set_up() {
    f.set_up([&](Config& config) {
      config.server = drive.server_url();
      config.account = drive.account_url();
    });
  }

  // Set up, started and signed in, with the stand-in worker running.
  void start_signed_in_worker() {
    set_up();
    f.mark_started();
    f.app->worker_body = worker.body();
    ASSERT_TRUE(testing::save_issued_tokens(drive, f.state));
    start_worker(*f.app);
    ASSERT_TRUE(worker.wait_for_starts(1));
  }

  bool signed_in() const { return load_tokens(f.state).has_value(); }

  fake::FakeDrive drive;
  std::shared_ptr<ApprovingBrowser> browser = std::make_shared<ApprovingBrowser>();
  AppFixture f;
  ScriptedWorker& worker = f.worker;
};

TEST_F(SignInCommand, BeforeSetUpNoBrowserOpens) {
  EXPECT_EQ(sign_in(*f.app).error(), not_set_up);
  EXPECT_TRUE(browser->opened().empty());
  EXPECT_FALSE(f.shell.window->visible());
}

TEST_F(SignInCommand, TheFirstSignInShowsTheWindowAndStartsNothing) {
  set_up();
  f.app->worker_body = worker.body();
  auto done = sign_in(*f.app);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(signed_in());
  ASSERT_EQ(browser->opened().size(), 1u);
  EXPECT_TRUE(browser->opened()[0].starts_with(drive.account_url() + "/oauth/authorize?"));
  EXPECT_TRUE(f.shell.window->visible());
  EXPECT_FALSE(worker_running(*f.app));
  EXPECT_EQ(worker.starts(), 0u);
}

TEST_F(SignInCommand, OnceSyncingWasStartedTheWorkerStartsAndSyncsAtOnce) {
  set_up();
  f.mark_started();
  f.app->worker_body = worker.body();
  ASSERT_TRUE(sign_in(*f.app));
  ASSERT_TRUE(worker.wait_for_command(WorkerCommand::SyncNow));
  EXPECT_EQ(worker.starts(), 1u);
  EXPECT_EQ(worker.commands(), std::vector<WorkerCommand>{WorkerCommand::SyncNow});
}

TEST_F(SignInCommand, ARunningWorkerIsToldToSyncAndNoSecondOneStarts) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in_worker());

  ASSERT_TRUE(sign_in(*f.app));
  ASSERT_TRUE(worker.wait_for_command(WorkerCommand::SyncNow));
  EXPECT_EQ(worker.starts(), 1u);
}

TEST_F(SignInCommand, AFailedSignInShowsNothingAndStartsNothing) {
  set_up();
  f.mark_started();
  f.app->worker_body = worker.body();
  auto refused = sign_in(*f.app, [](const Config&, std::stop_token) -> Result<void> {
    return fail(SyncError::message("No answer came from the browser in time."));
  });
  EXPECT_EQ(refused.error(), "No answer came from the browser in time.");
  EXPECT_FALSE(f.shell.window->visible());
  EXPECT_EQ(worker.starts(), 0u);

  auto thrown = sign_in(
      *f.app, [](const Config&, std::stop_token) -> Result<void> { throw std::runtime_error("out of sockets"); });
  EXPECT_EQ(thrown.error(), "the background job stopped unexpectedly: out of sockets");
  EXPECT_FALSE(f.shell.window->visible());
}

// A browser that does not come up the first time (as one that refuses to run) and says yes after.
class BrowserFailingOnce final : public UrlPort {
 public:
  void open_url(std::string_view text) override {
    if (opened_.fetch_add(1) > 0) approving_.open_url(text);
  }
  int opened() const { return opened_; }

 private:
  std::atomic<int> opened_{0};
  ApprovingBrowser approving_;
};

TEST(SignInAgain, EndsTheWaitOfTheFirstSoOnlyOneExchangeRuns) {
  fake::FakeDrive drive;
  ASSERT_TRUE(drive.start());
  auto browser = std::make_shared<BrowserFailingOnce>();
  // On virtual time the page hears at once that the wait went on long enough to start again.
  AppFixture f({.clock = std::make_shared<FakeClock>(), .urls = browser});
  f.set_up([&](Config& config) {
    config.server = drive.server_url();
    config.account = drive.account_url();
  });

  AppResult<void> first = refuse_text("not over");
  std::thread waiting([&] { first = sign_in(*f.app); });
  ASSERT_TRUE(testing::eventually([&] { return f.shell.events->payloads("sign_in").size() == 2; }));
  EXPECT_EQ(browser->opened(), 1);
  // The page told the user where to go, in case no browser opened, then that it may start again.
  const auto told = f.shell.events->payloads("sign_in");
  const std::string address = told[0].substr(12, told[0].find('"', 12) - 12);
  EXPECT_TRUE(address.starts_with(drive.account_url() + "/oauth/authorize?")) << told[0];
  EXPECT_EQ(told[0], R"({"address":")" + address + R"(","again":false,"open_failed":false})");
  EXPECT_EQ(told[1], R"({"address":")" + address + R"(","again":true,"open_failed":false})");

  auto second = sign_in(*f.app);
  waiting.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first, std::unexpected(std::string("This sign-in was started again.")));
  EXPECT_EQ(browser->opened(), 2);
  EXPECT_EQ(drive.request_count(fake::route::oauth_token), 1u);
  EXPECT_TRUE(signed_in_at(f.state));
}

// An opener that fails the first time, and says so when the test lets it, as xdg-open does when
// it ends; the second time it hands the address to the approving browser and fails all the same.
class OpenerThatFails final : public UrlPort {
 public:
  void open_url(std::string_view) override { ADD_FAILURE() << "the sign-in must hear of the opener's failure"; }
  void open_url_noting_failure(std::string_view text, std::function<void()> failed) override {
    std::lock_guard lock(mutex_);
    if (!failures_.empty()) approving_.open_url(text);
    failures_.push_back(std::move(failed));
  }
  std::size_t opened() const {
    std::lock_guard lock(mutex_);
    return failures_.size();
  }
  void report_failure(std::size_t opening) {
    std::function<void()> failed;
    {
      std::lock_guard lock(mutex_);
      failed = failures_.at(opening);
    }
    failed();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> failures_;
  ApprovingBrowser approving_;
};

TEST(SignInAddress, ThePageHearsAtOnceThatTheOpenerFailedWhileTheSignInWaits) {
  fake::FakeDrive drive;
  ASSERT_TRUE(drive.start());
  auto opener = std::make_shared<OpenerThatFails>();
  // On the real clock the sign-in's wait does not run out while the test looks.
  AppFixture f({.clock = testing::system_clock_port(), .urls = opener});
  f.set_up([&](Config& config) {
    config.server = drive.server_url();
    config.account = drive.account_url();
  });
  const auto told = [&] { return f.shell.events->payloads("sign_in"); };

  AppResult<void> first = refuse_text("not over");
  std::thread waiting([&] { first = sign_in(*f.app); });
  ASSERT_TRUE(testing::eventually([&] { return opener->opened() == 1 && told().size() == 1; }));
  const std::string address = told()[0].substr(12, told()[0].find('"', 12) - 12);
  EXPECT_EQ(told()[0], R"({"address":")" + address + R"(","again":false,"open_failed":false})");
  opener->report_failure(0);
  ASSERT_EQ(told().size(), 2u);
  EXPECT_EQ(told()[1], R"({"address":")" + address + R"(","again":false,"open_failed":true})");

  // Started again, the opener hands the address over and signs in; its failure, heard once the
  // sign-in is over, is told to nobody.
  auto second = sign_in(*f.app);
  waiting.join();
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(told().size(), 3u);
  EXPECT_TRUE(told()[2].ends_with(R"(","again":false,"open_failed":false})")) << told()[2];
  opener->report_failure(1);
  opener->report_failure(0);
  EXPECT_EQ(told().size(), 3u);
  EXPECT_TRUE(signed_in_at(f.state));
}

TEST(SignInAgain, OfThreeAtOnceTheLatestGoesOn) {
  SignInTurns turns;
  auto first = turns.begin();
  ASSERT_TRUE(first);
  std::optional<std::stop_token> second, third;
  std::thread second_waits([&] { second = turns.begin(); });
  ASSERT_TRUE(testing::eventually([&] { return first->stop_requested(); }));
  std::thread third_waits([&] { third = turns.begin(); });
  // The third must not take over before the first is over: a listener would run beside it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third.has_value());
  turns.end();
  second_waits.join();
  third_waits.join();
  EXPECT_FALSE(second.has_value());
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->stop_requested());
  turns.end();
}

// Stops are looked at on virtual time: a worker still ending its pass outlasts them.
class QuickSignInAfterSignOut : public SignInCommand {
 protected:
  QuickSignInAfterSignOut() : SignInCommand(std::make_shared<FakeClock>()) {}
};

TEST_F(QuickSignInAfterSignOut, LeavesAWorkerRunning) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in_worker());

  worker.hold_stop();
  sign_out(*f.app);
  EXPECT_FALSE(signed_in());
  ASSERT_TRUE(sign_in(*f.app));
  worker.release_stop();

  ASSERT_TRUE(worker.wait_for_starts(2));
  EXPECT_TRUE(worker_running(*f.app));
  EXPECT_TRUE(signed_in());
}

// A real worker whose pass renews its token while the user signs out.
class SignOutDuringRenewal : public SignInCommand {
 protected:
  bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  bool shown(std::string_view state) {
    for (const auto& payload : f.shell.events->payloads("status")) {
      if (payload.find(state) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SignOutDuringRenewal, LeavesNoSignInBehind) {
  set_up();
  f.mark_started();
  ASSERT_TRUE(testing::save_issued_tokens(drive, f.state));
  start_worker(*f.app);
  ASSERT_TRUE(wait_until([&] { return shown("\"UpToDate\""); }));

  // The next request is refused (401) and the renewal it starts is held up at the account site.
  drive.expire_access();
  drive.stall(fake::route::oauth_token, std::chrono::milliseconds(1500));
  send_worker_command(*f.app, WorkerCommand::SyncNow);
  ASSERT_TRUE(wait_until([&] { return drive.request_count(fake::route::oauth_token) > 0; }));

  sign_out(*f.app);
  ASSERT_TRUE(wait_until([&] { return !worker_running(*f.app); }));
  // The renewal was answered while the user signed out; what it got was not kept.
  EXPECT_EQ(drive.renewals(), 1u);
  EXPECT_FALSE(fs::exists(f.state / "tokens.json"));
  EXPECT_TRUE(shown("\"SignedOut\""));
}

}  // namespace
}  // namespace vostal
