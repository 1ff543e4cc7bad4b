// "setup" on real folders: which places are refused, the first config.json it writes,
// the language and the tray; the way back to the folder step from a folder that can no longer
// be used; and "choose_folder" over the folder picker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "build_settings.h"
#include "lib/computers.h"
#include "lib/config.h"
#include "setup/folder_checks.h"
#include "setup/folder_probe.h"
#include "setup/setup_command.h"
#include "status_display.h"
#include "support/app_fixture.h"
#include "support/read_only_disk.h"
#include "update/update_checker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::AppFixtureOptions;
using testing::ReadOnlyDisk;
using testing::ScopedEnv;

class SetupCommand : public ::testing::Test {
 protected:
  // Runs "setup" on the main thread, where the page's inline commands run.
  std::string refusal(const std::string& folder, const std::string& lang = "en") {
    AppResult<void> done;
    f.shell.main->run([&] { done = setup(*f.app, folder, lang); });
    return done ? "" : done.error().text;
  }
  // The first plan's refusal, "" when it answered.
  std::string plan_refusal() {
    auto summary = first_plan(*f.app);
    return summary ? "" : summary.error().text;
  }

  // The real disk until a test makes one of its folders read-only.
  std::shared_ptr<ReadOnlyDisk> disk = std::make_shared<ReadOnlyDisk>();
  AppFixture f{AppFixtureOptions{.disk = disk}};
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

// A folder this user cannot make files in, or cannot make, is refused at the folder step like
// any other place that cannot hold the sync folder: past it nothing would lead back. Nothing is
// written, and no probe stays behind.
TEST_F(SetupCommand, AFolderThatCannotBeUsedIsRefusedAtTheFolderStep) {
  const fs::path read_only = f.home / "ro";
  fs::create_directories(read_only);
  disk->make_read_only(read_only);
  testing::write_file(f.temp / "plain.txt", "a file");

  struct Case {
    std::string what;
    fs::path folder;
    std::string refusal;
  } cases[] = {
      {"writable, inside the home folder", f.home / "Docs/vostal", ""},
      {"writable, outside the home folder", f.temp / "elsewhere/vostal", ""},
      {"mode 555", read_only, "folder"},
      {"to be made in a folder of mode 555", read_only / "vostal", "folder"},
      {"to be made deeper under mode 555", read_only / "a/b", "folder"},
      {"to be made under a file", f.temp / "plain.txt/vostal", "folder"},
      {"a file", f.temp / "plain.txt", "folder"},
      {"the home folder itself", f.home, "folder"},
  };
  for (const auto& c : cases) {
    fs::remove(f.config_file());
    EXPECT_EQ(refusal(c.folder.string()), c.refusal) << c.what;
    EXPECT_EQ(fs::exists(f.config_file()), c.refusal.empty()) << c.what;
    if (c.refusal.empty()) {
      EXPECT_TRUE(fs::is_empty(c.folder)) << c.what << ": the probe is gone";
    }
  }
  EXPECT_TRUE(fs::is_empty(read_only));
}

// The same with the permission bits themselves, where they bind: as an ordinary user, or as root
// without the capabilities that pass them by. Plain root writes anywhere, and skips.
TEST_F(SetupCommand, AFolderOfMode555IsRefusedWherePermissionBitsBind) {
  const fs::path read_only = f.home / "ro";
  fs::create_directories(read_only);
  fs::permissions(read_only, fs::perms(0555));
  const fs::path trial = read_only / "trial";
  const int fd = ::open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    fs::remove(trial);
    fs::permissions(read_only, fs::perms(0755));
    GTEST_SKIP() << "permission bits do not bind this process";
  }
  EXPECT_EQ(refusal(read_only.string()), "folder");
  EXPECT_EQ(refusal((read_only / "vostal").string()), "folder");
  EXPECT_FALSE(fs::exists(f.config_file()));
  EXPECT_FALSE(check_folder_usable(system_file_system(), read_only / "a/b"));
  EXPECT_TRUE(check_folder_usable(system_file_system(), f.home / "a/b"));
  fs::permissions(read_only, fs::perms(0755));
}

// A set-up that chose a folder which can no longer be used (its bits changed, or it was chosen
// before this check) leads back to the folder step: the first plan says "folder", and another
// folder may be chosen. Once syncing started, the chosen folder stays.
TEST_F(SetupCommand, AChosenFolderThatCanNoLongerBeUsedLeadsBackToTheFolderStep) {
  const fs::path chosen = f.home / "ro";
  ASSERT_EQ(refusal(chosen.string()), "");
  disk->make_read_only(chosen);
  EXPECT_EQ(plan_refusal(), "folder");
  EXPECT_EQ(refusal(chosen.string()), "folder") << "the same folder again";

  // A usable folder still holds its set-up.
  ASSERT_EQ(refusal((f.home / "other").string()), "");
  EXPECT_EQ(refusal((f.home / "third").string()), "already");
  EXPECT_NE(plan_refusal(), "folder") << "the plan goes on to the drive";
  EXPECT_EQ(f.stored().root, f.home / "other");

  // A chosen folder that is gone and cannot be made again counts the same; one that can be
  // made is left for the plan.
  fs::remove(f.home / "other");
  EXPECT_NE(plan_refusal(), "folder");
  disk->make_read_only(f.home);
  EXPECT_EQ(plan_refusal(), "folder");
  ASSERT_EQ(refusal((f.temp / "elsewhere").string()), "");
  EXPECT_EQ(f.stored().root, f.temp / "elsewhere");

  // Started: the folder is the sync folder's for good. This process may serve it now, and never
  // goes through its own mount: nothing is tried in it any more, and the worker tells its troubles.
  f.mark_started();
  disk->make_read_only(f.temp / "elsewhere");
  EXPECT_EQ(refusal((f.temp / "fourth").string()), "already");
  EXPECT_NE(plan_refusal(), "folder");
  EXPECT_EQ(refusal((f.temp / "elsewhere").string()), "");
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
