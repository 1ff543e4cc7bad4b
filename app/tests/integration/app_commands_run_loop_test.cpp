// The page's "start", "sync_now" and "view" with the real run loop against the fake drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "fake_drive/fake_drive.h"
#include "support/app_fixture.h"
#include "support/signed_in_drive.h"
#include "worker.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A path counts when it equals the name or ends in "/" plus the name, so "docs/a.txt" matches
// "a.txt" but "xa.txt" does not; only the first matching path's bytes are compared, and a drive
// without any match gives false.
bool drive_holds(const fake::FakeDrive& drive, const std::string& name, const std::string& bytes) {
  for (const std::string& path : drive.file_paths())
    if (path == name || path.ends_with("/" + name)) return drive.file_bytes(path) == bytes;
  return false;
}

TEST(CommandsWithTheRunLoop, StartAndSyncNowWithARealWorker) {
  fake::FakeDrive drive;
  ASSERT_TRUE(drive.start());
  // Real time: the run loop's waits must pass.
  testing::AppFixture fx({.clock = testing::system_clock_port(), .scripted_worker = false});
  fx.set_up([&](Config& config) {
    config.server = drive.server_url();
    config.account = drive.account_url();
    config.system_trash = false;
    config.on_demand = false;
  });
  ASSERT_TRUE(testing::save_issued_tokens(drive, fx.state, "desk"));
  auto app = fx.app;  // the run loop is the worker's body
  testing::write_file(fx.root / "a.txt", "first");

  // The reply only acknowledges the command, so the upload and the status are then polled for,
  // since the pass runs on the worker's own thread.
  ASSERT_EQ(fx.call(*app, "start"), (CommandReply{true, "null"}));
  EXPECT_TRUE(eventually([&] { return drive_holds(drive, "a.txt", "first"); }));
  // Each poll asks for a fresh view and reads the "state" inside "status", treating a missing
  // field as empty, until the first pass reports UpToDate.
  EXPECT_TRUE(eventually([&] {
    auto view = fx.call(*app, "view");
    return view && nlohmann::json::parse(view->body)["status"].value("state", "") == "UpToDate";
  }));

  testing::write_file(fx.root / "b.txt", "second");
  ASSERT_EQ(fx.call(*app, "sync_now"), (CommandReply{true, "null"}));
  EXPECT_TRUE(eventually([&] { return drive_holds(drive, "b.txt", "second"); }));
  // Read once, without polling: both flags are already expected to hold by the time b.txt has
  // reached the drive.
  auto view = nlohmann::json::parse(fx.call(*app, "view")->body);
  EXPECT_EQ(view["started"], true);
  EXPECT_EQ(view["signed_in"], true);

  EXPECT_TRUE(stop_worker(*app));
  // The test ends only once no worker is left, so nothing of the run loop still uses the drive or
  // folders it tears down.
  EXPECT_TRUE(testing::wait_until_no_worker(*app));
}

}  // namespace
}  // namespace vostal
