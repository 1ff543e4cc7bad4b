// "sign_in" with the sync side's browser sign-in against the fake account site, whose
// authorize page approves at once, and "sign_out" against a worker in the middle of a pass.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "api/tokens.h"
#include "fake_drive/fake_drive.h"
#include "setup/setup_command.h"
#include "setup/sign_in.h"
#include "support/setup_fixture.h"
#include "support/signed_in_drive.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::ApprovingBrowser;
using testing::SetupFixture;
using testing::StandInWorker;

const std::string not_set_up = "This app is not set up yet. Run: vostal-sync setup --folder <path>";

class SignInCommand : public ::testing::Test {
 protected:
  explicit SignInCommand(std::shared_ptr<Clock> clock = testing::system_clock_port()) : f(std::move(clock), browser) {}

  void SetUp() override { ASSERT_TRUE(drive.start()); }

  void set_up() {
    f.write_config(f.tmp / "sync", drive.server_url(), drive.account_url());
    fs::create_directories(f.tmp / "sync");
  }

  bool signed_in() const { return load_tokens(f.state_folder()).has_value(); }

  fake::FakeDrive drive;
  std::shared_ptr<ApprovingBrowser> browser = std::make_shared<ApprovingBrowser>();
  SetupFixture f;
  StandInWorker worker;
};

TEST_F(SignInCommand, BeforeSetUpNoBrowserOpens) {
  EXPECT_EQ(sign_in(*f.app).error(), not_set_up);
  EXPECT_TRUE(browser->opened().empty());
  EXPECT_FALSE(f.shell.window->visible());
}

TEST_F(SignInCommand, TheFirstSignInShowsTheWindowAndStartsNothing) {
  set_up();
  f.use_worker(worker);
  auto done = sign_in(*f.app);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(signed_in());
  ASSERT_EQ(browser->opened().size(), 1u);
  EXPECT_TRUE(browser->opened()[0].starts_with(drive.account_url() + "/oauth/authorize?"));
  EXPECT_TRUE(f.shell.window->visible());
  EXPECT_FALSE(worker_running(*f.app));
  EXPECT_EQ(worker.starts(), 0);
}

TEST_F(SignInCommand, OnceSyncingWasStartedTheWorkerStartsAndSyncsAtOnce) {
  set_up();
  f.mark_started();
  f.use_worker(worker);
  ASSERT_TRUE(sign_in(*f.app));
  ASSERT_TRUE(worker.wait_for_command(WorkerCommand::SyncNow));
  EXPECT_EQ(worker.starts(), 1);
  EXPECT_EQ(worker.commands(), std::vector<WorkerCommand>{WorkerCommand::SyncNow});
}

TEST_F(SignInCommand, ARunningWorkerIsToldToSyncAndNoSecondOneStarts) {
  set_up();
  f.mark_started();
  f.use_worker(worker);
  ASSERT_TRUE(testing::save_issued_tokens(drive, f.state_folder()));
  start_worker(*f.app);
  ASSERT_TRUE(worker.wait_for_starts(1));

  ASSERT_TRUE(sign_in(*f.app));
  ASSERT_TRUE(worker.wait_for_command(WorkerCommand::SyncNow));
  EXPECT_EQ(worker.starts(), 1);
}

TEST_F(SignInCommand, AFailedSignInShowsNothingAndStartsNothing) {
  set_up();
  f.mark_started();
  f.use_worker(worker);
  auto refused = sign_in(*f.app, [](const Config&) -> Result<void> {
    return fail(SyncError::message("No answer came from the browser in time."));
  });
  EXPECT_EQ(refused.error(), "No answer came from the browser in time.");
  EXPECT_FALSE(f.shell.window->visible());
  EXPECT_EQ(worker.starts(), 0);

  auto thrown = sign_in(*f.app, [](const Config&) -> Result<void> { throw std::runtime_error("out of sockets"); });
  EXPECT_EQ(thrown.error(), "The task ended unexpectedly: out of sockets");
  EXPECT_FALSE(f.shell.window->visible());
}

// Stops are looked at on virtual time: a worker still ending its pass outlasts them.
class QuickSignInAfterSignOut : public SignInCommand {
 protected:
  QuickSignInAfterSignOut() : SignInCommand(std::make_shared<FakeClock>()) {}
};

TEST_F(QuickSignInAfterSignOut, LeavesAWorkerRunning) {
  set_up();
  f.mark_started();
  f.use_worker(worker);
  ASSERT_TRUE(testing::save_issued_tokens(drive, f.state_folder()));
  start_worker(*f.app);
  ASSERT_TRUE(worker.wait_for_starts(1));

  worker.hold();
  sign_out(*f.app);
  EXPECT_FALSE(signed_in());
  ASSERT_TRUE(sign_in(*f.app));
  worker.release();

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
  ASSERT_TRUE(testing::save_issued_tokens(drive, f.state_folder()));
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
  EXPECT_FALSE(fs::exists(f.state_folder() / "tokens.json"));
  EXPECT_TRUE(shown("\"SignedOut\""));
}

}  // namespace
}  // namespace vostal
