// Sessions on real state folders: the lock within one process and across
// processes, release on SignedOut, pair ids that must not leave the state
// folder, and settings taken over from config.json.
#include "engine/session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api/throttle.h"
#include "engine/identity.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The exact text of a refused open; the child process below compares against it as well.
const std::string kRunning = "vostal sync is already running for this folder.";

// Each test gets a fresh TempDir, with the sync folder under "Sync" and the state folder under
// "app".
class SessionTest : public ::testing::Test {
 protected:
  // A Config of the sync folder; signed in once tokens.json is written.
  Config main_config() const {
    Config c;
    c.root = dir_ / "Sync";
    c.server = "http://127.0.0.1:9/";
    c.account = "http://127.0.0.1:9";
    // The reload test expects lang and device to keep these values even after config.json changes
    // them.
    c.device = "test";
    c.lang = "en";
    c.state_folder = dir_ / "app";
    return c;
  }
  // Without this file, open_session fails with SignedOut, as SignedOutLeavesNoLockBehind shows.
  void sign_in() const { write_file(dir_ / "app" / "tokens.json", R"({"client_id":"c","access":"a","refresh":"r"})"); }

  TempDir dir_;
};

TEST_F(SessionTest, SecondOpenRefusedInThisProcessUntilDropped) {
  sign_in();
  auto first = open_session(main_config(), system_file_system(), system_clock());
  ASSERT_TRUE(first) << sync_error_text(first.error());
  // A fresh session wants its folders checked, and its other flags all start false.
  EXPECT_TRUE(first->check_folders);
  EXPECT_FALSE(first->fold || first->computer_registered || first->on_demand_connected || first->reverted);
  EXPECT_TRUE(fs::exists(dir_ / "app" / "lock"));
  EXPECT_TRUE(fs::exists(dir_ / "app" / "state.db"));

  auto second = open_session(main_config(), system_file_system(), system_clock());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::Message);
  EXPECT_EQ(second.error().text, kRunning);

  // Dropping the session lets go of the lock, so the third open succeeds within the same process.
  drop_session(std::move(*first));
  auto third = open_session(main_config(), system_file_system(), system_clock());
  EXPECT_TRUE(third) << sync_error_text(third.error());
}

TEST_F(SessionTest, IdentityCheckSetsFoldOnTheSession) {
  sign_in();
  auto session = open_session(main_config(), system_file_system(), system_clock());
  ASSERT_TRUE(session);
  // A variable that is set, even to the empty text, turns fold on; unsetting it turns fold off at
  // the next check.
  setenv("VOSTAL_SYNC_FOLD", "", 1);
  ASSERT_TRUE(check_folder_identity(*session));
  EXPECT_TRUE(session->fold);
  unsetenv("VOSTAL_SYNC_FOLD");
  ASSERT_TRUE(check_folder_identity(*session));
  EXPECT_FALSE(session->fold);
  // The identity check stores the folder's identity both in the database meta and in the ".vostal"
  // file at the sync root, and the two must match.
  EXPECT_EQ(session->db.meta_get("folder").value(), testing::read_file(dir_ / "Sync" / ".vostal"));
}

TEST_F(SessionTest, SecondOpenRefusedInAnotherProcess) {
  sign_in();
  auto held = open_session(main_config(), system_file_system(), system_clock());
  ASSERT_TRUE(held);
  // The config is built before the fork, so the child only has to open.
  const Config config = main_config();
  pid_t pid = fork();
  if (pid == 0) {
    auto other = open_session(config, system_file_system(), system_clock());
    // The child exits 0 only when it is refused with the running message. _exit skips atexit
    // handlers and the flushing of stdio buffers shared with the parent, so the parent's test run
    // goes on alone.
    _exit(!other && other.error().text == kRunning ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SessionTest, SignedOutLeavesNoLockBehind) {
  // No tokens.json has been written yet. The open after this one, on the same state folder, can
  // succeed only if this failure left no lock held.
  auto signed_out = open_session(main_config(), system_file_system(), system_clock());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().kind, ErrorKind::SignedOut);

  Config open_access = main_config();
  open_access.server = "http://127.0.0.1:9/k/open/";  // works without a sign-in
  auto opened = open_session(open_access, system_file_system(), system_clock());
  EXPECT_TRUE(opened) << sync_error_text(opened.error());
}

TEST_F(SessionTest, PairReadsTokensFromTheAppFolder) {
  sign_in();
  Pair pair{"0a1b2c3d4e5f", dir_ / "Pictures", "Pictures", false};
  auto session = open_session(pair_config(main_config(), pair), system_file_system(), system_clock());
  ASSERT_TRUE(session) << sync_error_text(session.error());
  // A pair gets its own lock under folders/<id>, but it reads the tokens from the app folder and
  // writes none beside its lock.
  EXPECT_TRUE(fs::exists(dir_ / "app" / "folders" / "0a1b2c3d4e5f" / "lock"));
  EXPECT_FALSE(fs::exists(dir_ / "app" / "folders" / "0a1b2c3d4e5f" / "tokens.json"));
}

TEST_F(SessionTest, PairIdThatIsNotAPlainNameOpensNothing) {
  sign_in();
  const fs::path outside = dir_ / "outside";
  // Whether /tmp/x was there beforehand is recorded, so the check at the end holds on any machine.
  const bool tmp_x_existed = fs::exists("/tmp/x");
  const std::string ids[] = {"../x", "/tmp/x", outside.string(), "..",   ".",        "",
                             "a/b",  "a b",    "abc.def",        "x\\y", "caf\u00e9"};
  for (const auto& id : ids) {
    Pair pair{id, dir_ / "Pictures", "Pictures", false};
    auto session = open_session(pair_config(main_config(), pair), system_file_system(), system_clock());
    ASSERT_FALSE(session) << "id '" << id << "' accepted";
    EXPECT_EQ(session.error().kind, ErrorKind::Message) << id;
    // Each refusal names the pair's local folder in its message.
    EXPECT_NE(session.error().text.find(pair.local.string()), std::string::npos) << session.error().text;
  }
  EXPECT_FALSE(fs::exists(dir_ / "app" / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "app" / "folders"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(fs::exists("/tmp/x"), tmp_x_existed);
  // Nothing is created for a refused id: no folder inside or outside the state folder, and not
  // even the state database.
  EXPECT_FALSE(fs::exists(dir_ / "app" / "state.db"));
}

TEST_F(SessionTest, ReloadTakesTheRunningSettingsAndKeepsTheRest) {
  sign_in();
  Config saved = main_config();
  saved.folders = {Pair{"0a1b2c3d4e5f", dir_ / "Pictures", "Pictures", false},
                   Pair{"111111111111", dir_ / "Music", "Music", false}};
  ASSERT_TRUE(save_config(saved));
  auto main_session = open_session(saved, system_file_system(), system_clock());
  auto pair_session = open_session(pair_config(saved, saved.folders[0]), system_file_system(), system_clock());
  auto moved_pair = open_session(pair_config(saved, saved.folders[1]), system_file_system(), system_clock());
  ASSERT_TRUE(main_session && pair_session && moved_pair);

  Config changed = saved;
  changed.skip = {"Old"};
  changed.keep = {"Keep"};
  changed.up_kbps = 10;
  changed.down_kbps = 20;
  // The reload test changes every kind of setting at once, then checks which ones each kind of
  // session takes over and which it keeps.
  changed.rules.max_mb = 5;
  changed.when = {"every", 30, 2, 7};
  changed.battery = true;
  changed.alerts = false;
  changed.on_demand = false;
  changed.system_trash = false;
  changed.lang = "de";
  changed.device = "renamed";
  changed.folders[0].backup = true;
  changed.folders[1].there = "Elsewhere";
  changed.folders[1].backup = true;
  ASSERT_TRUE(save_config(changed));

  reload_session(*main_session);
  const Config& m = main_session->config;
  EXPECT_EQ(m.skip, changed.skip);
  EXPECT_EQ(m.keep, changed.keep);
  EXPECT_EQ(m.folders, changed.folders);
  EXPECT_EQ(m.rules, changed.rules);
  EXPECT_EQ(m.when, changed.when);
  EXPECT_TRUE(m.battery);
  EXPECT_FALSE(m.alerts);
  EXPECT_FALSE(m.on_demand);
  // system_trash was set to false in the file, but the running value stays true, as do the
  // language and the device name below.
  EXPECT_TRUE(m.system_trash);
  EXPECT_EQ(m.lang, "en");
  EXPECT_EQ(m.device, "test");
  // The rate is the setting times 1024, so 10 gives 10240.
  EXPECT_EQ(main_session->api.up->rate.load(), 10u * 1024);
  EXPECT_EQ(main_session->api.down->rate.load(), 20u * 1024);

  reload_session(*pair_session);
  EXPECT_TRUE(pair_session->config.pair->backup);
  EXPECT_TRUE(pair_session->config.skip.empty());
  // A pair session takes its own pair's backup flag and the schedule, but not the skip list or
  // on_demand.
  EXPECT_TRUE(pair_session->config.on_demand);  // only the sync folder's Session takes it
  EXPECT_EQ(pair_session->config.when, changed.when);

  // Since "there" changed, the whole pair stays as it was opened, its backup flag included.
  reload_session(*moved_pair);  // its drive place changed: the pair stays as opened
  EXPECT_EQ(moved_pair->config.pair, saved.folders[1]);

  // The same local folder written in another form is still the same pair: its backup flag is taken.
  Config rewritten = changed;
  // The path written with "." and a trailing slash still names the same local folder, so it is
  // matched to the open pair.
  rewritten.folders[0].local = (dir_ / "." / "Pictures").string() + "/";
  rewritten.folders[0].backup = false;
  ASSERT_TRUE(save_config(rewritten));
  reload_session(*pair_session);
  EXPECT_FALSE(pair_session->config.pair->backup);

  write_file(dir_ / "app" / "config.json", "{ not json");
  main_session->check_folders = false;
  // A config.json that does not parse changes nothing: the settings of the last reload stay, and
  // check_folders keeps the value set just above.
  reload_session(*main_session);
  EXPECT_EQ(main_session->config.skip, changed.skip);
  EXPECT_FALSE(main_session->check_folders);
}

}  // namespace
}  // namespace vostal
