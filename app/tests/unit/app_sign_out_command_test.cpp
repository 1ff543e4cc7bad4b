// "sign_out" around a stand-in sync worker: the stored sign-in goes, the worker stops
// and the signed-out status is shown, whether or not there was anything to remove.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/tokens.h"
#include "setup/sign_in.h"
#include "support/setup_fixture.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::SetupFixture;
using testing::StandInWorker;

constexpr const char* signed_out_json =
    R"({"state":"SignedOut","note":"This computer is signed out of vostal. Sign in again.","report":null,"wait":null})";

TEST(SignOutCommand, StopsTheWorkerAndShowsSignedOutWithOrWithoutTokens) {
  for (bool with_tokens : {true, false}) {
    SetupFixture f(testing::system_clock_port());
    StandInWorker worker;
    f.use_worker(worker);
    f.write_config(f.tmp / "sync", testing::tokenless_server);
    if (with_tokens) {
      ASSERT_TRUE(save_tokens(Tokens{"c", "a", "r"}, f.state_folder()));
    }
    start_worker(*f.app);
    ASSERT_TRUE(worker.wait_for_starts(1));

    sign_out(*f.app);
    EXPECT_FALSE(fs::exists(f.state_folder() / "tokens.json"));
    EXPECT_EQ(worker.commands(), std::vector<WorkerCommand>{WorkerCommand::Stop});
    EXPECT_FALSE(worker_running(*f.app));
    EXPECT_EQ(f.shell.events->payloads("status"), std::vector<std::string>{signed_out_json});
    EXPECT_TRUE(fs::exists(f.state_folder() / "config.json")) << "the settings stay";
  }
}

TEST(SignOutCommand, WithNoWorkerItAnswersWithoutWaiting) {
  auto clock = std::make_shared<FakeClock>();
  SetupFixture f(clock);
  const auto before = clock->now();
  sign_out(*f.app);
  EXPECT_EQ(clock->now(), before);
  EXPECT_EQ(f.shell.events->payloads("status"), std::vector<std::string>{signed_out_json});
}

}  // namespace
}  // namespace vostal
