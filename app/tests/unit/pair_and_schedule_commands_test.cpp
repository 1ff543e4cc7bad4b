// Folder pairs, the schedule and the switches through the command handler, and the one
// pattern every saving command follows: it writes config.json, starts the worker and sends
// Reload, or refuses and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "support/app_fixture.h"
#include "support/state_files.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answered;
using testing::config_bytes;
using testing::rejected;
using Cmd = WorkerCommand;

constexpr const char* kNull = "null";

// A home folder with Pictures and Music (a pair's folder) in it; the sync folder and the
// state folder lie outside it.
class PairCommands : public testing::AppTest {
 protected:
  void SetUp() override {
    testing::AppTest::SetUp();
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / "Music");
    music = fs::canonical(home / "Music");
    set_up([&](Config& config) {
      config.device = "Desk";
      config.skip = {"Zed", "Desk/Music/Live"};
      config.folders = {Pair{"0a1b2c3d4e5f", music, "Desk/Music", false},
                        Pair{"ffffffffffff", "/home/u/Other", "Desk/Other", true}};
    });
  }

  fs::path music;
};

TEST_F(PairCommands, AddFolderAppendsACanonicalPairWithAFreshId) {
  const std::string local = "  " + (home / "Pictures").string() + "/ ";
  EXPECT_EQ(call("add_folder", {{"local", local}, {"there", " /Desk/Pictures// "}, {"backup", true}}), answered(kNull));
  const auto pairs = stored().folders;
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].id, "0a1b2c3d4e5f");
  const Pair& added = pairs[2];
  EXPECT_EQ(added.id.size(), 12u);
  EXPECT_EQ(added.id.find_first_not_of("0123456789abcdef"), std::string::npos) << added.id;
  EXPECT_EQ(added.local, fs::canonical(home / "Pictures"));
  EXPECT_EQ(added.there, "Desk/Pictures");
  EXPECT_TRUE(added.backup);

  // A place that only begins like another pair's is accepted; the ids differ.
  fs::create_directories(home / "Photos");
  EXPECT_EQ(call("add_folder", {{"local", (home / "Photos").string()}, {"there", "Desk/Music2"}, {"backup", false}}),
            answered(kNull));
  EXPECT_NE(stored().folders.at(3).id, added.id);
}

TEST_F(PairCommands, AddFolderRefusalsWriteNothing) {
  const std::string before = config_bytes(state);
  const std::string pictures = (home / "Pictures").string();
  struct Case {
    std::string local, there, word;
  } cases[] = {
      {(home / "Missing").string(), "Desk/P", "folder"},
      {home.string(), "Desk/P", "folder"},
      {root.string(), "", "inside"},
      {state.string(), "Desk/P", "inside"},
      {(music / "Live").string(), "Desk/P", "inside"},
      {pictures, " / ", "there"},
      {pictures, "Desk/Music/Live", "taken"},
  };
  fs::create_directories(music / "Live");
  for (const auto& c : cases) {
    EXPECT_EQ(call("add_folder", {{"local", c.local}, {"there", c.there}, {"backup", false}}), rejected(c.word))
        << c.local << " | " << c.there;
  }
  EXPECT_EQ(config_bytes(state), before);
  EXPECT_EQ(worker.starts(), 0u);
}

// Whatever the local folder is called, the place "suggest_there" proposes is one that
// "add_folder" then takes: names the drive does not hold are passed over.
TEST_F(PairCommands, AddFolderTakesThePlaceThatSuggestThereProposes) {
  struct Case {
    const char* name;
    const char* place;
  } cases[] = {
      {"~$draft", "Desk/Folder"},
      {"Thumbs.db", "Desk/Thumbs.db 2"},
      {"desktop.ini", "Desk/desktop.ini 2"},
      {".DS_Store", "Desk/DS_Store"},
      {"._notes", "Desk/_notes"},
      {"~$draft 2", "Desk/Folder 2"},  // "Desk/Folder" is taken by the first case by then
  };
  for (const auto& c : cases) {
    const fs::path local = home / "Documents" / c.name;
    fs::create_directories(local);
    auto suggested = call("suggest_there", {{"local", local.string()}}).value();
    ASSERT_EQ(suggested, answered(json(c.place).dump())) << c.name;
    EXPECT_EQ(
        call("add_folder", {{"local", local.string()}, {"there", json::parse(suggested.body)}, {"backup", false}}),
        answered(kNull))
        << c.name;
  }
  EXPECT_EQ(stored().folders.size(), 2u + std::size(cases));
}

TEST_F(PairCommands, RemoveFolderFindsThePairByIdPlaceOrFolder) {
  struct Case {
    std::string named;
    std::string removed_id;
    std::vector<std::string> skip;
  } cases[] = {
      // The place is held by no entry: it goes in and replaces the entry inside it.
      {"0a1b2c3d4e5f/", "0a1b2c3d4e5f", {"Desk/Music", "Zed"}},
      {"Desk/Other", "ffffffffffff", {"Desk/Music/Live", "Desk/Other", "Zed"}},
      {music.string() + "/", "0a1b2c3d4e5f", {"Desk/Music", "Zed"}},
      {"/home/u//Other", "ffffffffffff", {"Desk/Music/Live", "Desk/Other", "Zed"}},
  };
  const std::string original = config_bytes(state);
  for (const auto& c : cases) {
    testing::write_file(state / "config.json", original);
    EXPECT_EQ(call("remove_folder", {{"id", c.named}}), answered(kNull)) << c.named;
    const Config after = stored();
    ASSERT_EQ(after.folders.size(), 1u);
    EXPECT_NE(after.folders[0].id, c.removed_id) << c.named;
    EXPECT_EQ(after.skip, c.skip) << c.named;
  }
}

TEST_F(PairCommands, RemoveFolderOfAnUnknownPairIsGoneAndSavesNothing) {
  const std::string before = config_bytes(state);
  for (const char* named : {"Desk", "0a1b2c", "", "/home/u"})
    EXPECT_EQ(call("remove_folder", {{"id", named}}), rejected("gone")) << named;
  EXPECT_EQ(config_bytes(state), before);
  EXPECT_EQ(worker.starts(), 0u);
}

TEST_F(PairCommands, SetWhenStoresTheNormalisedScheduleForAnyOfTheFourModes) {
  struct Case {
    std::string mode;
    std::uint32_t every, from, to;
    When stored;
  } cases[] = {
      {"every", 0, 24, 30, {"every", 1, 0, 6}},
      {"manual", 15, 47, 23, {"manual", 15, 23, 23}},
      {"hours", 4294967295u, 4294967295u, 0, {"hours", 4294967295u, 15, 0}},
      {"now", 60, 1, 6, {"now", 60, 1, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_when", {{"mode", c.mode}, {"every", c.every}, {"from", c.from}, {"to", c.to}}),
              answered(kNull));
    EXPECT_EQ(stored().when, c.stored) << c.mode;
  }
}

TEST_F(PairCommands, SetWhenWithAnotherModeIsRefusedBeforeAnythingIsRead) {
  const std::string before = config_bytes(state);
  for (const char* mode : {"Every", "", "now ", "daily"})
    EXPECT_EQ(call("set_when", {{"mode", mode}, {"every", 1}, {"from", 1}, {"to", 1}}), rejected("mode"));
  EXPECT_EQ(config_bytes(state), before);
  fs::remove(state / "config.json");
  EXPECT_EQ(call("set_when", {{"mode", "Every"}, {"every", 1}, {"from", 1}, {"to", 1}}), rejected("mode"));
  EXPECT_EQ(worker.starts(), 0u);
}

TEST_F(PairCommands, OpenWebOpensTheServicesOwnSite) {
  EXPECT_EQ(call("open_web"), answered(kNull));
  EXPECT_EQ(shell.urls->opened(), std::vector<std::string>{std::string(web_address()) + "/"});
  EXPECT_NE(std::string(web_address()), stored().account);
}

// Each saving command, also one that changes nothing, writes config.json whole, starts a
// worker when none runs and sends it Reload.
TEST_F(PairCommands, EverySavingCommandSavesStartsTheWorkerAndSendsReload) {
  testing::write_test_tokens(state);
  app->sync_roots_supported = true;
  const Config config = stored();
  const std::pair<const char*, json> calls[] = {
      {"set_rules", {{"types", ""}, {"names", ""}, {"maxMb", 0}}},
      {"set_folders", {{"skip", json::array()}}},
      {"set_on_demand", {{"on", config.on_demand}}},
      {"set_folder_mode", {{"id", "ffffffffffff"}, {"backup", true}}},
      {"set_when", {{"mode", "now"}, {"every", 60}, {"from", 1}, {"to", 6}}},
      {"set_battery", {{"on", config.battery}}},
      {"set_alerts", {{"on", config.alerts}}},
      {"add_folder", {{"local", (home / "Pictures").string()}, {"there", "Desk/Pictures"}, {"backup", false}}},
      {"remove_folder", {{"id", "Desk/Pictures"}}},
  };
  std::size_t started = 0;
  for (const auto& [name, args] : calls) {
    // A compact file that the command must rewrite whole, in the stored two-space form.
    Config before = stored();
    ASSERT_TRUE(save_config(before));
    const std::string pretty = config_bytes(state);
    testing::write_file(state / "config.json", json::parse(pretty).dump());

    EXPECT_TRUE(call(name, args).value().ok) << name;
    EXPECT_NE(config_bytes(state).find("\n  \"root\""), std::string::npos) << name << " did not save";
    ASSERT_TRUE(worker.wait_for_starts(++started)) << name;
    ASSERT_TRUE(worker.wait_for_commands(started - 1, 1)) << name;
    EXPECT_EQ(worker.commands(started - 1), std::vector<Cmd>{Cmd::Reload}) << name;
    ASSERT_TRUE(stop_worker(*app));
  }
  EXPECT_EQ(stored().folders.size(), 2u);
  EXPECT_TRUE(stored().folders[1].backup);
}

}  // namespace
}  // namespace vostal
