// "first_plan" against the fake drive: the counts of what the first sync would do,
// and the refusals before set-up and while the worker holds the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fake_drive/fake_drive.h"
#include "setup/setup_command.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "support/signed_in_drive.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// A file written a while ago: the plan leaves files alone while they may still be changing.
void write_file(const fs::path& path, const std::string& bytes) {
  testing::write_file(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

class FirstPlanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.start());
    server = std::make_unique<testing::ScopedEnv>("VOSTAL_SERVER", drive.server_url());
    account = std::make_unique<testing::ScopedEnv>("VOSTAL_ACCOUNT", drive.account_url());
    AppResult<void> set_up;
    f.shell.main->run([&] { set_up = setup(*f.app, root.string(), "en"); });
    ASSERT_TRUE(set_up) << set_up.error();
    ASSERT_TRUE(testing::save_issued_tokens(drive, f.state));
  }

  fake::FakeDrive drive;
  // The sync run loop is the worker's body.
  AppFixture f{{.clock = testing::system_clock_port(), .scripted_worker = false}};
  std::unique_ptr<testing::ScopedEnv> server;
  std::unique_ptr<testing::ScopedEnv> account;
  fs::path root = f.temp / "sync";
};

TEST_F(FirstPlanCommand, AnEmptyFolderAndDriveHaveNothingToDo) {
  auto summary = first_plan(*f.app);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(first_plan_json(*summary).dump(), R"({"send":0,"fetch":0,"same":0,"both":0,"odd":[]})");
}

TEST_F(FirstPlanCommand, CountsEachKindOfFileAndListsWhatCannotBeSynced) {
  drive.put_file("same.txt", "alike");
  write_file(root / "same.txt", "alike");
  drive.put_file("both.txt", "drive's edit");
  write_file(root / "both.txt", "this computer's edit");
  write_file(root / "send.txt", "only here");
  drive.put_file("fetch.txt", "only there");
  write_file(root / "back\\slash.txt", "odd");

  auto summary = first_plan(*f.app);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->send, 1u);
  EXPECT_EQ(summary->fetch, 1u);
  EXPECT_EQ(summary->same, 1u);
  EXPECT_EQ(summary->both, 1u);
  using Odd = std::pair<std::string, std::string>;
  EXPECT_EQ(summary->odd, std::vector<Odd>{Odd("back\\slash.txt", "This name can't be used in vostal.")});

  // Nothing was carried out, and the folder is free again for the next plan.
  EXPECT_FALSE(fs::exists(root / "fetch.txt"));
  EXPECT_FALSE(drive.file("send.txt"));
  EXPECT_TRUE(first_plan(*f.app));
}

TEST_F(FirstPlanCommand, RefusedWhileTheWorkerHoldsTheFolder) {
  start_worker(*f.app);
  ASSERT_TRUE(worker_running(*f.app));
  EXPECT_EQ(first_plan(*f.app).error(), "vostal sync is already running for this folder.");
}

TEST(FirstPlanBeforeSetUp, RefusedWithTheNotSetUpText) {
  AppFixture f;
  EXPECT_EQ(first_plan(*f.app).error(), "This app is not set up yet. Run: vostal-sync setup --folder <path>");
}

}  // namespace
}  // namespace vostal
