// "setup" on real folders: which places are refused, the first config.json it writes,
// the language and the tray; and "choose_folder" over the folder picker.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_settings.h"
#include "lib/computers.h"
#include "lib/config.h"
#include "setup/folder_checks.h"
#include "setup/setup_command.h"
#include "status_display.h"
#include "support/app_fixture.h"
#include "update/update_checker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::ScopedEnv;

class SetupCommand : public ::testing::Test {
 protected:
  // Runs "setup" on the main thread, where the page's inline commands run.
  std::string refusal(const std::string& folder, const std::string& lang = "en") {
    AppResult<void> done;
    f.shell.main->run([&] { done = setup(*f.app, folder, lang); });
    return done ? "" : done.error().text;
  }

  AppFixture f;
  ScopedEnv server{"VOSTAL_SERVER", std::nullopt};
  ScopedEnv account{"VOSTAL_ACCOUNT", std::nullopt};
};

TEST_F(SetupCommand, RefusesPlacesThatCannotHoldTheSyncFolder) {
  const fs::path home = f.home;
  const fs::path state = f.state;
  fs::create_directories(state / "inner");
  fs::create_directory_symlink(state, f.temp / "to-state");
  fs::create_directory_symlink(state / "inner", home / "innocent");

  const std::string cases[] = {
      "relative/vostal",
      "/",
      "/..",
      home.string(),
      home.string() + "/",
      (home / "..").string(),
      (home / "x/..").string(),
      state.string(),
      (state / "inner").string(),
      (state / "new/deeper").string(),
      (state / "inner/../..").string(),    // holds the state folder
      (f.temp / "to-state").string(),      // a link to it
      (f.temp / "to-state/sub").string(),  // inside it through a link
      (home / "innocent/vostal").string(),
      (state / ".." / state.filename() / "x").string(),
  };
  for (const auto& folder : cases) EXPECT_EQ(refusal(folder), "folder") << folder;
  EXPECT_FALSE(fs::exists(f.state / "config.json"));
  EXPECT_FALSE(fs::exists(state / "new"));
}

TEST_F(SetupCommand, CreatesTheFolderWithItsParentsAndStoresItAsChosen) {
  const fs::path inside_home = f.home / "Docs/vostal";
  ASSERT_EQ(refusal("  " + inside_home.string() + "\t\n"), "");
  EXPECT_TRUE(fs::is_directory(inside_home));
  EXPECT_EQ(f.stored().root, inside_home) << "trimmed, not made canonical";

  // The same folder again, written another way, is no other set-up.
  ASSERT_EQ(refusal(f.home.string() + "/Docs/./vostal/"), "");

  fs::remove(f.state / "config.json");
  const fs::path beside_home = f.temp / "elsewhere/deep/vostal";
  ASSERT_EQ(refusal(beside_home.string()), "");
  EXPECT_TRUE(fs::is_directory(beside_home));
}

// A folder typed with "~" for the home folder, as in a shell.
TEST_F(SetupCommand, ALeadingTildeStandsForTheHomeFolder) {
  struct Case {
    std::string typed;
    std::string refusal;
    fs::path root;
  } cases[] = {
      {"~/vostal", "", f.home / "vostal"},
      {"  ~/My Files/vostal \n", "", f.home / "My Files/vostal"},
      {"~", "folder", {}},   // the home folder itself
      {"~/", "folder", {}},  // the same
      {"~nobody/vostal", "folder", {}},
      {"vostal/~", "folder", {}},
  };
  for (const auto& c : cases) {
    fs::remove(f.state / "config.json");
    EXPECT_EQ(refusal(c.typed), c.refusal) << c.typed;
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(f.stored().root, c.root) << c.typed;
    EXPECT_TRUE(fs::is_directory(c.root)) << c.typed;
  }
  // With no home folder known the text stays as typed, and is refused as not absolute.
  EXPECT_EQ(expand_home("~/vostal", fs::path()), fs::path("~/vostal"));
}

TEST_F(SetupCommand, AFolderThatCannotBeMadeIsRefusedWithTheSystemsText) {
  testing::write_file(f.temp / "plain.txt", "a file");
  EXPECT_EQ(refusal((f.temp / "plain.txt/vostal").string()), "Not a directory (os error 20)");
  EXPECT_EQ(refusal((f.temp / "plain.txt").string()), "Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(f.state / "config.json"));
}

TEST_F(SetupCommand, AnotherSetUpIsRefusedAndAnUnreadableOneReplaced) {
  ASSERT_EQ(refusal((f.temp / "first").string()), "");
  EXPECT_EQ(refusal((f.temp / "second").string()), "already");
  EXPECT_FALSE(fs::exists(f.temp / "second"));

  testing::write_file(f.state / "config.json", "{not json");
  EXPECT_EQ(refusal((f.temp / "second").string()), "");
  EXPECT_EQ(f.stored().root, f.temp / "second");
}

TEST_F(SetupCommand, TheSameFolderStartsAgainFromTheFirstSettings) {
  ScopedEnv set_server("VOSTAL_SERVER", "http://127.0.0.1:5000/api");
  ScopedEnv empty_account("VOSTAL_ACCOUNT", "");
  const fs::path root = f.temp / "sync";
  ASSERT_EQ(refusal(root.string(), "es"), "");

  Config changed = f.stored();
  changed.up_kbps = 10;
  changed.system_trash = false;
  changed.on_demand = false;
  changed.skip = {"Photos"};
  changed.folders = {Pair{"p1", f.temp / "pair", "Pair", true}};
  changed.when = When{"manual", 5, 2, 3};
  ASSERT_TRUE(save_config(changed));

  ASSERT_EQ(refusal(root.string(), "ko"), "");
  const Config config = f.stored();
  EXPECT_EQ(config.root, root);
  EXPECT_EQ(config.server, "http://127.0.0.1:5000/api");
  EXPECT_EQ(config.account, "") << "a set variable counts, empty or not";
  EXPECT_EQ(config.device, device_name());
  EXPECT_EQ(config.lang, "ko");
  EXPECT_TRUE(config.system_trash);
  EXPECT_TRUE(config.skip.empty());
  EXPECT_EQ(config.up_kbps, 0u);
  EXPECT_EQ(config.down_kbps, 0u);
  EXPECT_TRUE(config.folders.empty());
  EXPECT_EQ(config.rules, Rules{});
  EXPECT_EQ(config.when, default_when());
  EXPECT_FALSE(config.battery);
  EXPECT_TRUE(config.alerts);
  EXPECT_TRUE(config.keep.empty());
  EXPECT_TRUE(config.on_demand);
}

// The account site is the service's own web site: the update check asks the same place
// before the set-up (no config.json) and after it.
TEST_F(SetupCommand, UnsetAddressesFallBackToTheBuiltInOnes) {
  const std::string asked_before = update_site(*f.app);
  ASSERT_EQ(refusal((f.temp / "sync").string()), "");
  EXPECT_EQ(f.stored().server, "https://api.vostal.example");
  EXPECT_EQ(f.stored().account, web_address());
  EXPECT_EQ(asked_before, web_address());
  EXPECT_EQ(update_site(*f.app), asked_before);
}

TEST_F(SetupCommand, TheLanguageIsOneOfThreeAndTheTrayFollowsIt) {
  struct Case {
    std::string given;
    std::string stored;
  } cases[] = {{"EN", "en"}, {"fr", "en"}, {"", "en"}, {"es", "es"}, {"ko", "ko"}};
  for (const auto& c : cases) {
    ASSERT_EQ(refusal((f.temp / "sync").string(), c.given), "") << c.given;
    EXPECT_EQ(f.stored().lang, c.stored) << c.given;
    EXPECT_EQ(current_lang(*f.app), c.stored) << c.given;
  }
  auto menu = f.shell.tray->menu();
  ASSERT_TRUE(menu);
  bool korean = false;
  for (const auto& entry : menu->entries) {
    if (const auto* item = std::get_if<TrayMenuItem>(&entry)) korean = korean || item->text == tr("ko", "quit");
  }
  EXPECT_TRUE(korean) << "the tray was rebuilt in Korean";
}

TEST_F(SetupCommand, ATrayThatCannotBeRebuiltIsReportedAfterTheSave) {
  f.shell.tray->fail_next_menu("no tray here");
  EXPECT_EQ(refusal((f.temp / "sync").string(), "es"), "no tray here");
  EXPECT_EQ(f.stored().lang, "es");
  EXPECT_EQ(current_lang(*f.app), "es");
}

TEST(ChooseFolder, AnswersThePickAsItCameAndNothingForACancelOrAForeignPick) {
  AppFixture f;
  EXPECT_EQ(choose_folder(*f.app), std::nullopt) << "cancelled";
  f.shell.picker->answer(std::optional<fs::path>("/data/../data/My Files/"));
  EXPECT_EQ(choose_folder(*f.app), "/data/../data/My Files/");
  f.shell.picker->answer(std::optional<fs::path>(std::string("/data/caf\xE9")));
  EXPECT_EQ(choose_folder(*f.app), "/data/caf\xEF\xBF\xBD");
  f.shell.picker->answer(fail(SyncError::message("not a local path")));
  EXPECT_EQ(choose_folder(*f.app), std::nullopt);
}

// The dialog says what it picks: the vostal folder at set-up, a further folder afterwards; and it
// speaks the page's language, the desktop's (left to the shell) until set-up stored one.
TEST_F(SetupCommand, ThePickerIsToldWhatItPicksAndInWhichLanguage) {
  using testing::PortCall;
  EXPECT_EQ(choose_folder(*f.app), std::nullopt);
  ASSERT_EQ(refusal((f.temp / "sync").string(), "ko"), "");
  EXPECT_EQ(choose_folder(*f.app), std::nullopt);
  EXPECT_EQ(
      f.shell.log->calls_of("picker.pick_folder"),
      (std::vector<PortCall>{{"picker.pick_folder", "sync folder", ""}, {"picker.pick_folder", "folder pair", "ko"}}));
}

}  // namespace
}  // namespace vostal
