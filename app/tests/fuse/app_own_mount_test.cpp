// The application's commands while this very process serves the sync folder's mount: none of
// them may send the mount a request, since a thread that waits in one when the process is killed
// keeps the connection open, and every program that uses the folder waits with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "cloud/own_requests.h"
#include "cloud/root_mount.h"
#include "cloud/sync_root_registry.h"
#include "cloud/sync_root_support.h"
#include "ondemand/sync_root.h"
#include "platform/host_facts.h"
#include "platform/url_opener.h"
#include "support/app_fixture.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::answered;
using testing::rejected;

// A started sync folder with files on demand, registered and mounted by the test's process as the
// worker would: its disk probed before the mount, its folders never looked at through the mount.
class CommandsOverOwnMount : public testing::AppTest {
 protected:
  void SetUp() override {
    if (!sync_roots_supported()) GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
    testing::AppTest::SetUp();
    set_up([](Config& config) { config.on_demand = true; });
    mark_started();
    fs::create_directories(root / "Inside/Deeper");
    fs::create_directories(root / "Elsewhere");
    // A link of the user's that leads into the sync folder from outside.
    fs::create_directory_symlink(root, home / "Desk link");
    fs::create_directories(home / "Pictures");
    ASSERT_TRUE(probe_sync_root_folder(root, [](const fs::path&) -> Result<bool> { return true; }));
    auto registry = cloud::SyncRootRegistry::for_user();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->register_root(sync_root_record(sync_root_id(user_sid_text(), "f1"), root)));
    canonical_root = fs::canonical(root);
    auto mounted = cloud::RootMount::mount(root);
    ASSERT_TRUE(mounted) << mounted.error().text;
    mount = std::move(*mounted);
    leave_root_attributes_stale();
    before = cloud::requests_from_own_process();
  }

  void TearDown() override {
    if (!mount) return;
    EXPECT_EQ(cloud::requests_from_own_process() - before, 0u) << "requests from the process that serves the mount";
    mount.reset();
    testing::AppTest::TearDown();
  }

  // A file that a program makes through the mount: the kernel then asks the mount afresh for
  // the root's attributes at the next look, whoever looks.
  void leave_root_attributes_stale() {
    const std::string line = "touch '" + (root / "made by a program").string() + "'";
    ASSERT_EQ(std::system(line.c_str()), 0);
  }

  std::unique_ptr<cloud::RootMount> mount;
  fs::path canonical_root;
  std::uint64_t before = 0;
};

TEST_F(CommandsOverOwnMount, FolderPairsAreCheckedAndFoundWithoutLookingThroughIt) {
  const std::string inside = (root / "Inside/Deeper").string();
  EXPECT_EQ(call("add_folder", {{"local", inside}, {"there", "Desk/In"}, {"backup", false}}), rejected("inside"));
  EXPECT_EQ(call("add_folder", {{"local", root.string() + "/"}, {"there", "Desk/In"}, {"backup", false}}),
            rejected("inside"));
  EXPECT_EQ(call("remove_folder", {{"id", (root / "Inside").string()}}), rejected("gone"));
  // Followed up to the folder's own name, never below it.
  const std::string linked = (home / "Desk link/Elsewhere").string();
  EXPECT_EQ(call("add_folder", {{"local", linked}, {"there", "Desk/Else"}, {"backup", false}}), rejected("inside"));
  EXPECT_EQ(call("add_folder", {{"local", linked + "/Missing"}, {"there", "Desk/Else"}, {"backup", false}}),
            rejected("folder"));
  const std::string pictures = (home / "Pictures").string();
  EXPECT_EQ(call("add_folder", {{"local", pictures}, {"there", "Desk/Pictures"}, {"backup", false}}), answered("null"));
  EXPECT_EQ(call("remove_folder", {{"id", pictures}}), answered("null"));
}

TEST_F(CommandsOverOwnMount, TheFolderOpensAndTheSettingsShowWithoutLookingThroughIt) {
  EXPECT_EQ(call("open_folder"), answered("null"));
  EXPECT_EQ(shell.urls->opened(), std::vector<std::string>{root.string()});
  EXPECT_EQ(url_opener_argument(root.string()), "file://" + canonical_root.string());
  auto shown = call("settings");
  ASSERT_TRUE(shown && shown->ok) << (shown ? shown->body : "no answer");
  EXPECT_NE(shown->body.find("\"on_demand\":true"), std::string::npos) << shown->body;
}

TEST_F(CommandsOverOwnMount, SetUpAgainAndAMoveAreAnsweredWithoutLookingThroughIt) {
  EXPECT_EQ(call("setup", {{"folder", root.string()}, {"lang", "en"}}), answered("null"));
  shell.picker->answer(std::optional<fs::path>(home));
  EXPECT_EQ(call("move_folder"), rejected("ondemand"));
}

}  // namespace
}  // namespace vostal
