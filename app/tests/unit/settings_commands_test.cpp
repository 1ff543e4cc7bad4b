// The settings screen's commands through the command handler, over a real state folder:
// what each stores, what it answers, and the worker each saving command starts and reloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cloud/sync_root_support.h"
#include "linux/xdg_autostart.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "support/state_files.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answered;
using testing::config_bytes;
using testing::rejected;
using List = std::vector<std::string>;

constexpr const char* kNull = "null";

class SettingsCommands : public testing::AppTest {
 protected:
  // config.json of the computer "Desk" with one pair.
  Config write_config() {
    return set_up([](Config& config) {
      config.device = "Desk";
      config.folders = {Pair{"0a1b2c3d4e5f", "/home/u/Music", "Desk/Music", false}};
    });
  }
};

// Each case checks both the reply and config.json: the type list "*.JPG; *.jpg,,png\r\n .Mp4"
// loses its stars and dots, is lower-cased, sorted and rid of the repeated "jpg", giving jpg, mp4,
// png, while maxMb comes back unchanged even at the largest 64-bit value.
TEST_F(SettingsCommands, SetRulesStoresTheSplitListsAndAnswersThemWithMaxMbAsSent) {
  write_config();
  struct Case {
    std::string types, names;
    std::uint64_t max_mb;
    List stored_types, stored_names;
  } cases[] = {
      {"*.JPG; *.jpg,,png\r\n .Mp4",
       "/node_modules/, .git ,Cache",
       20,
       {"jpg", "mp4", "png"},
       {".git", "Cache", "node_modules"}},
      {"*, ..", "", 0, {}, {}},
      {"tar.gz", "b\na", std::numeric_limits<std::uint64_t>::max(), {"tar.gz"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    auto reply = call("set_rules", {{"types", c.types}, {"names", c.names}, {"maxMb", c.max_mb}}).value();
    // ordered_json keeps the keys in the order written, so the reply must carry types, names and
    // max_mb in exactly that order, byte for byte.
    const auto rules_object =
        nlohmann::ordered_json{{"types", c.stored_types}, {"names", c.stored_names}, {"max_mb", c.max_mb}};
    EXPECT_EQ(reply, answered(rules_object.dump()));
    EXPECT_EQ(stored().rules, (Rules{c.stored_types, c.stored_names, c.max_mb})) << c.types;
  }
}

// The nine calls are refused for the shape of their arguments: maxMb missing, fractional, negative
// or a string, a missing "down", a number in skip, a non-boolean backup, an "every" one past the
// 32-bit range and an add_folder with no backup.
TEST_F(SettingsCommands, BadArgumentsRejectTheCallAndWriteNothing) {
  write_config();
  const std::string before = config_bytes(state);
  const json calls[][2] = {
      {"set_rules", {{"types", ""}, {"names", ""}}},
      {"set_rules", {{"types", ""}, {"names", ""}, {"maxMb", 1.5}}},
      {"set_rules", {{"types", ""}, {"names", ""}, {"maxMb", -1}}},
      {"set_rules", {{"types", ""}, {"names", ""}, {"maxMb", "5"}}},
      {"set_limits", {{"up", 1}}},
      {"set_folders", {{"skip", {"a", 1}}}},
      {"set_folder_mode", {{"id", "0a1b2c3d4e5f"}, {"backup", "yes"}}},
      {"set_when", {{"mode", "now"}, {"every", 4294967296ULL}, {"from", 0}, {"to", 0}}},
      {"add_folder", {{"local", "/tmp"}, {"there", "x"}}},
  };
  for (const auto& [name, args] : calls) {
    auto reply = call(name.get<std::string>(), args).value();
    EXPECT_FALSE(reply.ok) << name << " " << args;
    // The refusal names the command it refuses.
    EXPECT_NE(reply.body.find(name.get<std::string>()), std::string::npos) << reply.body;
  }
  // A refused call leaves config.json byte for byte as it was and starts no worker.
  EXPECT_EQ(config_bytes(state), before);
  EXPECT_EQ(worker.starts(), 0u);
}

// The computers ['Laptop', 'Desk'] seen from 'Desk'.
TEST_F(SettingsCommands, SetFoldersKeepsOtherComputersFoldersOutOfSkip) {
  write_config();
  // The computers file makes "Laptop" another computer seen from "Desk", whose folder is tracked
  // in keep rather than skip.
  testing::write_computers(state, {"Laptop", "Desk"});
  struct Case {
    List keep_before, skip;
    List stored_skip, stored_keep;
  } cases[] = {
      {{"Laptop"}, {"Laptop"}, {}, {}},
      {{}, {}, {}, {"Laptop"}},
      {{}, {"Laptop/Pictures"}, {"Laptop/Pictures"}, {"Laptop"}},
      {{}, {"Desk", "a/", "/a/b", "c", "c/", ""}, {"Desk", "a", "c"}, {"Laptop"}},
  };
  for (const auto& c : cases) {
    // keep is written straight into config.json before each call so every case starts from its own
    // keep, not the previous case's.
    Config config = stored();
    config.keep = c.keep_before;
    ASSERT_TRUE(save_config(config));
    EXPECT_EQ(call("set_folders", {{"skip", c.skip}}), answered(kNull));
    EXPECT_EQ(stored().skip, c.stored_skip);
    EXPECT_EQ(stored().keep, c.stored_keep);
  }
}

// The second pair holds "Desk/Documents", so the first case must move on to "Desk/Documents 2";
// "/" has no name and becomes "Folder", and ".config" loses its leading dot.
TEST_F(SettingsCommands, SuggestThereProposesAFreePlaceInThisComputersFolder) {
  write_config();
  Config config = stored();
  config.folders.push_back(Pair{"p2", "/home/u/Docs", "Desk/Documents", false});
  ASSERT_TRUE(save_config(config));
  const std::string before = config_bytes(state);
  struct Case {
    std::string local, place;
  } cases[] = {
      {"/home/u/Documents", "Desk/Documents 2"},
      {"/home/u/Pictures", "Desk/Pictures"},
      {"/", "Desk/Folder"},
      {"/home/u/.config", "Desk/config"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("suggest_there", {{"local", c.local}}), answered(json(c.place).dump()));
  // Suggesting reads config.json but never writes it or starts a worker.
  EXPECT_EQ(config_bytes(state), before);
  EXPECT_EQ(worker.starts(), 0u);
}

// Before a worker runs, set_limits only rewrites config.json: no throttles exist in the shared
// state yet.
TEST_F(SettingsCommands, SetLimitsSavesAndChangesTheLiveRatesWithoutAPass) {
  write_config();
  EXPECT_EQ(call("set_limits", {{"up", 100}, {"down", 0}}), answered(kNull));
  EXPECT_EQ(stored().up_kbps, 100u);
  EXPECT_FALSE(app->shared.throttles.get()) << "before any worker only config.json changes";
  EXPECT_EQ(worker.starts(), 0u);

  testing::write_test_tokens(state);
  start_worker(*app);
  ASSERT_TRUE(worker.wait_for_starts(1));
  // The throttles appear once a worker is running, and the same objects are then updated in place
  // by each later call.
  const auto throttles = app->shared.throttles.get();
  ASSERT_TRUE(throttles);
  struct Case {
    std::uint64_t up, down, up_rate, down_rate;
  } cases[] = {
      {100, 0, 102400, 0},
      {0, 7, 0, 7168},
      // 2^54 + 1 KiB/s does not fit in bytes per second: no limit, never 1 KiB/s.
      {(1ULL << 54) + 1, 0, std::numeric_limits<std::uint64_t>::max(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_limits", {{"up", c.up}, {"down", c.down}}), answered(kNull));
    EXPECT_EQ(stored().up_kbps, c.up);
    EXPECT_EQ(stored().down_kbps, c.down);
    EXPECT_EQ(throttles->up->rate.load(), c.up_rate);
    EXPECT_EQ(throttles->down->rate.load(), c.down_rate);
  }
  // Rate changes reach the running worker without any command: it is sent no Reload and so starts
  // no pass.
  EXPECT_TRUE(worker.commands(0).empty());
}

TEST_F(SettingsCommands, SetFolderModeSwitchesTheNamedPairOnly) {
  write_config();
  const std::string before = config_bytes(state);
  // Ids match exactly: the same id with one capital letter is "gone", and nothing is written or
  // started.
  EXPECT_EQ(call("set_folder_mode", {{"id", "0a1b2c3d4e5F"}, {"backup", true}}), rejected("gone"));
  EXPECT_EQ(config_bytes(state), before);
  EXPECT_EQ(worker.starts(), 0u);

  EXPECT_EQ(call("set_folder_mode", {{"id", "0a1b2c3d4e5f"}, {"backup", true}}), answered(kNull));
  EXPECT_TRUE(stored().folders.at(0).backup);
}

TEST_F(SettingsCommands, SetOnDemandNeedsSyncRootsOnlyToSwitchOn) {
  // Only switching on needs sync roots; switching off is accepted without them.
  app->sync_roots_supported = false;
  // Refused before config.json is looked at: there is none to read.
  EXPECT_EQ(call("set_on_demand", {{"on", true}}), rejected("unavailable"));
  EXPECT_EQ(config_bytes(state), "<none>");

  write_config();
  EXPECT_EQ(call("set_on_demand", {{"on", false}}), answered(kNull));
  EXPECT_FALSE(stored().on_demand);

  app->sync_roots_supported = true;
  EXPECT_EQ(call("set_on_demand", {{"on", true}}), answered(kNull));
  EXPECT_TRUE(stored().on_demand);
}

// A sync folder whose disk keeps no placeholders (its probe found no holes) is treated as a
// system without sync roots: the switch is not offered and cannot be turned on.
TEST_F(SettingsCommands, OnDemandIsNotOfferedWhereTheFolderKeepsNoPlaceholders) {
  app->sync_roots_supported = true;
  write_config();
  ASSERT_EQ(call("set_on_demand", {{"on", false}}), answered(kNull));
  // The probe is given a checker that finds no holes, which marks this sync folder as keeping no
  // placeholders.
  ASSERT_TRUE(probe_sync_root_folder(root, [](const fs::path&) -> Result<bool> { return false; }));

  EXPECT_EQ(call("set_on_demand", {{"on", true}}), rejected("unavailable"));
  EXPECT_FALSE(stored().on_demand);
  // Where the switch is not offered, the settings answer carries null for on_demand.
  EXPECT_EQ(json::parse(call("settings").value().body)["on_demand"], nullptr);
  // Switching off is still accepted after the probe.
  EXPECT_EQ(call("set_on_demand", {{"on", false}}), answered(kNull));
}

// A separate app uses the real autostart entry under a temporary XDG_CONFIG_HOME; each reply
// carries the new setting, and the entry file appears and disappears with it.
TEST_F(SettingsCommands, SetLoginRoundTripsThroughTheAutostartEntry) {
  testing::TempDir config_home;
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", config_home.path().string());
  AppPorts ports = shell.ports();
  ports.login = std::make_shared<XdgStartAtLogin>();
  auto own = make_app(state, "en", std::move(ports));
  write_config();
  const fs::path entry = config_home.path() / "autostart/com.vostal.sync.desktop";

  EXPECT_EQ(call(*own, "set_login", {{"on", true}}), answered("true"));
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(json::parse(call(*own, "settings").value().body)["login"], true);
  EXPECT_EQ(call(*own, "set_login", {{"on", false}}), answered("false"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(json::parse(call(*own, "settings").value().body)["login"], false);

  // The fixture's own app still uses shell.login, whose set failure text becomes the refusal's
  // text.
  shell.login->set_failure("no autostart folder");
  EXPECT_EQ(call("set_login", {{"on", true}}), rejected("no autostart folder"));
}

// No config.json is written first, so every command that needs one refuses with the setup
// instruction.
TEST_F(SettingsCommands, UnreadableConfigRejectsWithItsText) {
  const std::string not_set_up = "This app is not set up yet. Run: vostal-sync setup --folder <path>";
  const std::pair<const char*, json> calls[] = {
      {"set_rules", {{"types", ""}, {"names", ""}, {"maxMb", 0}}},
      {"set_limits", {{"up", 1}, {"down", 1}}},
      {"set_folders", {{"skip", json::array()}}},
      {"suggest_there", {{"local", "/x"}}},
      {"set_on_demand", {{"on", false}}},
      {"set_folder_mode", {{"id", "x"}, {"backup", false}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args), rejected(not_set_up)) << name;
  // A config.json that is not valid JSON is refused with the read error's prefix instead of the
  // setup text.
  testing::write_file(state / "config.json", "{");
  auto reply = call("set_limits", {{"up", 1}, {"down", 1}}).value();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.body.starts_with("config.json can't be read: ")) << reply.body;
  EXPECT_EQ(worker.starts(), 0u);
}

}  // namespace
}  // namespace vostal
