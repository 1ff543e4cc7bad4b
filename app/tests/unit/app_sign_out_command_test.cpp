// "sign_out" around a stand-in sync worker: the stored sign-in goes, the worker stops
// and the signed-out status is shown, whether or not there was anything to remove.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "api/tokens.h"
#include "setup/sign_in.h"
#include "support/app_fixture.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::ScriptedWorker;

// A drive that needs no sign-in, and no account site.
void tokenless(Config& config) {
  config.server = testing::tokenless_server;
  config.account.clear();
}

constexpr const char* signed_out_json =
    R"({"state":"SignedOut","note":"This computer is signed out of vostal. Sign in again.","report":null,"wait":null})";

TEST(SignOutCommand, StopsTheWorkerAndShowsSignedOutWithOrWithoutTokens) {
  for (bool with_tokens : {true, false}) {
    AppFixture f({.clock = testing::system_clock_port()});
    ScriptedWorker& worker = f.worker;
    f.set_up(tokenless);
    if (with_tokens) {
      ASSERT_TRUE(save_tokens(Tokens{"c", "a", "r"}, f.state));
    }
    start_worker(*f.app);
    ASSERT_TRUE(worker.wait_for_starts(1));

    sign_out(*f.app);
    EXPECT_FALSE(fs::exists(f.state / "tokens.json"));
    EXPECT_EQ(worker.commands(), std::vector<WorkerCommand>{WorkerCommand::Stop});
    EXPECT_FALSE(worker_running(*f.app));
    EXPECT_EQ(f.shell.events->payloads("status"), std::vector<std::string>{signed_out_json});
    EXPECT_TRUE(fs::exists(f.state / "config.json")) << "the settings stay";
  }
}

// Virtual time whose first sleep first lets something else happen: what another thread does
// while stop_worker waits for the worker.
class ClockWithAFirstSleep final : public Clock {
 public:
  std::function<void()> at_first_sleep;

  Instant now() const override { return virtual_.now(); }
  std::int64_t unix_nanos() const override { return virtual_.unix_nanos(); }
  void sleep_for(Duration d) override {
    if (auto hook = std::exchange(at_first_sleep, nullptr)) hook();
    virtual_.sleep_for(d);
  }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) override {
    return virtual_.wait_until(lock, cv, deadline, ready);
  }

 private:
  FakeClock virtual_;
};

// The user signs in again while the sign-out still waits for a busy worker: the sign-in's
// worker runs, and the sign-out's "signed out" must not be shown over it.
TEST(SignOutCommand, ASignInWhileItWaitsForTheWorkerKeepsItsWorkerAndItsStatus) {
  auto clock = std::make_shared<ClockWithAFirstSleep>();
  AppFixture f({.clock = clock});
  ScriptedWorker& worker = f.worker;
  f.set_up(tokenless);
  f.mark_started();
  ASSERT_TRUE(save_tokens(Tokens{"c", "a", "r"}, f.state));
  start_worker(*f.app);
  ASSERT_TRUE(worker.wait_for_starts(1));
  worker.hold_stop();

  const BrowserSignIn browser = [](const Config& config, std::stop_token) {
    return save_tokens(Tokens{"c", "a2", "r2"}, config.state_folder);
  };
  clock->at_first_sleep = [&] { ASSERT_TRUE(sign_in(*f.app, browser)); };
  sign_out(*f.app);
  worker.release_stop();

  ASSERT_TRUE(worker.wait_for_starts(2));
  EXPECT_TRUE(worker_running(*f.app));
  EXPECT_TRUE(fs::exists(f.state / "tokens.json"));
  f.shell.main->settle();
  EXPECT_EQ(f.shell.events->payloads("status"), std::vector<std::string>{});
  EXPECT_EQ(f.shell.notifier->bodies(), std::vector<std::string>{});
}

TEST(SignOutCommand, WithNoWorkerItAnswersWithoutWaiting) {
  auto clock = std::make_shared<FakeClock>();
  AppFixture f({.clock = clock});
  const auto before = clock->now();
  sign_out(*f.app);
  EXPECT_EQ(clock->now(), before);
  EXPECT_EQ(f.shell.events->payloads("status"), std::vector<std::string>{signed_out_json});
}

}  // namespace
}  // namespace vostal
