// The "settings" answer over a real state folder: config.json with a pair, a state.db with
// the drive's listing, folders and the cached computers list, and the autostart entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "build_settings.h"
#include "lib/state_db.h"
#include "linux/xdg_autostart.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "support/state_files.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::answered;

// Builds the app with a start-at-login port that works through XDG autostart entries; the members
// below point XDG_CONFIG_HOME at a temp folder, so any entry written lands under config_home.
class SettingsView : public testing::AppTest {
 protected:
  SettingsView() : AppTest({.login = std::make_shared<XdgStartAtLogin>()}) {}
  // With sync roots unsupported, "on_demand" reads null even though the fixture's config turns it
  // on; the second test flips this to see it become true.
  void SetUp() override { app->sync_roots_supported = false; }

  // The computer "Desk" keeps Tablet's folder, not Laptop's; one pair syncs Pair/Place.
  void write_fixture() {
    set_up([](Config& config) {
      // The padded name still marks Desk as this computer: the expected "computers" list leaves
      // Desk out.
      config.device = " Desk ";
      // "Pair/Place/skipme" lies inside the pair, so it stays in "skip" but gets no entry in
      // "folders". "Laptop" joins "skip" because it is neither this computer nor kept.
      config.skip = {"z/y/x", "Zed", "Pair/Place/skipme"};
      config.keep = {"Tablet"};
      config.folders = {Pair{"p1", "/home/u/Place", "Pair/Place", true}};
      config.up_kbps = 100;
      config.rules = {{"jpg"}, {"build"}, 5};
      config.when = {"every", 30, 1, 6};
      config.battery = true;
      config.alerts = false;
      config.on_demand = true;
    });
    // The cached computers list; Tablet is kept through config.keep.
    testing::write_computers(state, {"Desk", "Laptop", "Tablet"});

    auto db = open_state_db(state);
    ASSERT_TRUE(db);
    // Sizes are powers of ten, so each sum shows which files were counted. For example, "a" gets
    // 10+100+1000 = 1110 over 3 files, "a/b" gets 100+1000 = 1100, and "Pair" gets 3+7 = 10, still
    // counting Pair/Place/in.txt.
    const std::pair<const char*, std::uint64_t> files[] = {
        {"top.txt", 1},   {"a/x.txt", 10},       {"a/b/c.txt", 100},       {"a/b/c/d.txt", 1000},
        {"a b/y.txt", 5}, {"Pair/other.txt", 3}, {"Pair/Place/in.txt", 7}, {"Laptop/Docs/f", 20},
    };
    // Gives every row a distinct id, id0 to id7.
    int n = 0;
    for (const auto& [path, size] : files)
      ASSERT_TRUE(db->remote_upsert({"id" + std::to_string(n++), path, size, 0, {}}));
    // "empty" appears with zero totals. "deep/er/est" and the folders under the pair do not
    // appear.
    for (const char* dir : {"a", "a/b", "a/b/c", "empty", "Pair/Place", "Pair/Place/sub", "deep/er/est"})
      ASSERT_TRUE(db->dirs_add(dir));
  }

  testing::TempDir config_home;
  // Declared after config_home, so the path it sets exists before the variable is set.
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.path().string()};
};

// Compares the whole reply as one string, so both the key order and the order of entries within
// each list are checked.
TEST_F(SettingsView, AnswersEveryKeyInOrderFromConfigStateDbAndShared) {
  write_fixture();
  // The expected version is "0.2.0 (" followed by the first seven characters of the build commit
  // and ")".
  const std::string version = "0.2.0 (" + std::string(build_commit().substr(0, 7)) + ")";
  EXPECT_EQ(call("settings"),
            answered(R"({"folders":[)"
                     // Files at the top count nowhere; deep files count toward their first two levels.
                     R"({"path":"Laptop","size":20,"files":1},{"path":"Laptop/Docs","size":20,"files":1},)"
                     // Pair/Place and what lies in it is gone; the rest of Pair stays.
                     R"({"path":"Pair","size":10,"files":2},)"
                     R"({"path":"Zed","size":0,"files":0},)"
                     R"({"path":"a","size":1110,"files":3},{"path":"a b","size":5,"files":1},)"
                     R"({"path":"a/b","size":1100,"files":2},{"path":"empty","size":0,"files":0},)"
                     // A skip entry three levels deep is listed; deep folders of the listing are not.
                     R"({"path":"z/y/x","size":0,"files":0}],)"
                     R"("skip":["Laptop","Pair/Place/skipme","Zed","z/y/x"],)"
                     R"("up_kbps":100,"down_kbps":0,"login":false,"version":")" +
                     version +
                     R"(","update":null,)"
                     R"("pairs":[{"id":"p1","local":"/home/u/Place","there":"Pair/Place","backup":true}],)"
                     R"("root":")" +
                     root.string() +
                     R"(","computers":["Laptop","Tablet"],)"
                     R"("rules":{"types":["jpg"],"names":["build"],"max_mb":5},)"
                     R"("when":{"mode":"every","every":30,"from":1,"to":6},)"
                     R"("battery":true,"alerts":false,"on_demand":null})"));
}

TEST_F(SettingsView, LoginUpdateAndOnDemandFollowTheirSources) {
  write_fixture();
  // Each call asks for "settings" again and reparses the reply, so every read sees the sources as
  // they are at that moment.
  auto key = [&](const char* name) {
    auto reply = call("settings").value();
    EXPECT_TRUE(reply.ok) << reply.body;
    return nlohmann::ordered_json::parse(reply.body)[name].dump();
  };
  EXPECT_EQ(key("login"), "false");
  // Enabling writes the autostart entry under the redirected config home, which the next line
  // checks.
  ASSERT_TRUE(app->ports.login->enable());
  EXPECT_TRUE(fs::exists(config_home.path() / "autostart/com.vostal.sync.desktop"));
  EXPECT_EQ(key("login"), "true");

  // Before this, "update" is null, as the first test shows.
  app->shared.update.set("2027-01-01T00:00:00Z");
  EXPECT_EQ(key("update"), R"("2027-01-01T00:00:00Z")");

  app->sync_roots_supported = true;
  EXPECT_EQ(key("on_demand"), "true");
}

// With no rows in state.db, only skip entries appear in "folders": "P/q" lies under pair P and is
// dropped. Sorting puts "A" before "b".
TEST_F(SettingsView, EmptyListingListsOnlyTheSkipEntriesOutsidePairs) {
  set_up([](Config& config) {
    config.skip = {"b", "P/q", "A"};
    config.folders = {Pair{"p1", "/x", "P", false}};
  });
  auto reply = call("settings").value();
  ASSERT_TRUE(reply.ok) << reply.body;
  auto view = nlohmann::ordered_json::parse(reply.body);
  EXPECT_EQ(view["folders"].dump(), R"([{"path":"A","size":0,"files":0},{"path":"b","size":0,"files":0}])");
  EXPECT_EQ(view["skip"].dump(), R"(["A","P/q","b"])");
  EXPECT_EQ(view["computers"].dump(), "[]");
}

TEST_F(SettingsView, UnreadableConfigOrStateDbRejectsWithTheErrorText) {
  // Before set_up there is no config at all, and the reply is the setup hint.
  EXPECT_EQ(call("settings"), testing::rejected("This app is not set up yet. Run: vostal-sync setup --folder <path>"));

  set_up();
  // A folder sitting where state.db belongs makes the state db fail to open, and the rejection
  // carries that error text.
  fs::create_directory(state / "state.db");
  auto reply = call("settings").value();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.body.starts_with("The app's own notes could not be read or written: ")) << reply.body;
}

}  // namespace
}  // namespace vostal
