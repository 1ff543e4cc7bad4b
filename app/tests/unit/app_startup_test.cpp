// Start-up: the state folder, what was started before, the setup step, the window rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/session.h"
#include "entry/setup_app.h"
#include "startup.h"
#include "status_display.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Masking with 07777 keeps the setuid, setgid and sticky bits with the permissions. Because st is
// zero-initialised, a failed stat is reported to the test and then yields mode 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each optional environment field is a value to set for one case. nullopt is the "unset" the case
// labels speak of.
struct FolderCase {
  const char* what;
  std::optional<std::string> vostal_state;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> chosen;  // none: no folder can be worked out
};

// The precedence the cases trace is as follows. A non-empty VOSTAL_STATE is taken as it stands,
// even when relative. Next comes an absolute XDG_DATA_HOME plus com.vostal.sync, so "/data" gives
// "/data/com.vostal.sync". Next comes an absolute HOME plus .local/share/com.vostal.sync. Last
// comes the password database's home. An empty or relative value counts as unset.
TEST(StateFolder, ChoiceByEnvironment) {
  const std::vector<FolderCase> cases = {
      {"set", "/srv/state", "/data", "/home/u", "/srv/state"},
      {"set relative, used unchanged", "state/here", "/data", "/home/u", "state/here"},
      {"empty counts as unset", "", "/data", "/home/u", "/data/com.vostal.sync"},
      {"unset with XDG_DATA_HOME", std::nullopt, "/data", "/home/u", "/data/com.vostal.sync"},
      {"unset without XDG_DATA_HOME", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/com.vostal.sync"},
      {"empty XDG_DATA_HOME", std::nullopt, "", "/home/u", "/home/u/.local/share/com.vostal.sync"},
      {"relative XDG_DATA_HOME is ignored", std::nullopt, "data", "/home/u", "/home/u/.local/share/com.vostal.sync"},
      {"no HOME: the password database's home", std::nullopt, std::nullopt, std::nullopt,
       (testing::password_database_home() / ".local/share/com.vostal.sync").string()},
      {"relative HOME: the password database's home", std::nullopt, std::nullopt, "home/u",
       (testing::password_database_home() / ".local/share/com.vostal.sync").string()},
  };
  // The three ScopedEnv objects are locals of the loop body, so each case's settings last only for
  // that pass.
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv state("VOSTAL_STATE", c.vostal_state);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    auto chosen = choose_state_folder();
    if (c.chosen) {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(*chosen, fs::path(*c.chosen));
    } else {
      EXPECT_FALSE(chosen);
    }
  }
}

// The umask is cleared so that the modes seen are exactly those create_state_folder asks for, and
// it is restored before any assertion can return early. The parent is set to 0755 beforehand so a
// change to it would show.
TEST(StateFolder, CreatedPrivateWithItsParents) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const mode_t old_mask = ::umask(0);
  const fs::path folder = dir / "a/b/state";
  auto made = create_state_folder(folder);
  ::umask(old_mask);
  ASSERT_TRUE(made) << sync_error_text(made.error());
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // Folders that were there stay as they were.
  EXPECT_EQ(mode_of(dir.path()), 0755u);
  // A second call on an existing folder succeeds and leaves its 0750 alone. Modes are set only on
  // folders it creates.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  EXPECT_TRUE(create_state_folder(folder));
  EXPECT_EQ(mode_of(folder), 0750u);
}

// A path that is a regular file fails. A path below a file fails too, with kind Io.
TEST(StateFolder, UncreatableIsAnError) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  EXPECT_FALSE(create_state_folder(dir / "file"));
  auto below_file = create_state_folder(dir / "file/state");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().kind, ErrorKind::Io);
}

// The id is the prefix plus 16 characters, lower-case letters, digits, dots and underscores only.
// The trailing "s" in the prefix keeps the element from starting with a digit. Paths that differ
// only by a trailing slash, "." or "x/.." give the same id, while any other folder gives another.
TEST(StateFolder, OneRunningCopyIdPerFolder) {
  const std::string id = single_copy_id("/home/u/.local/share/com.vostal.sync");
  // A bus name's element: letters, digits and "_" only, and none starts with a digit.
  EXPECT_TRUE(id.starts_with("com.vostal.sync.s")) << id;
  EXPECT_EQ(id.size(), std::string("com.vostal.sync.s").size() + 16);
  EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._"), std::string::npos) << id;
  for (const char* same : {"/home/u/.local/share/com.vostal.sync/", "/home/u/./.local/share/x/../com.vostal.sync"})
    EXPECT_EQ(single_copy_id(same), id) << same;
  EXPECT_NE(single_copy_id("/home/u/.local/share/com.vostal.sync2"), id);
  EXPECT_NE(single_copy_id("/home/v/.local/share/com.vostal.sync"), id);
  // A relative VOSTAL_STATE names the folder below where the program starts.
  EXPECT_EQ(single_copy_id("state"), single_copy_id(fs::current_path() / "state"));
}

// Reading an empty folder answers false but leaves a state.db behind, so the first read creates
// the database. A path that is a file answers false rather than failing.
TEST(Started, ReadFromTheMetaKey) {
  TempDir dir;
  EXPECT_FALSE(read_started(dir.path()));
  EXPECT_TRUE(fs::exists(dir / "state.db"));
  EXPECT_FALSE(read_started(dir.path()));
  testing::mark_started(dir.path());
  EXPECT_TRUE(read_started(dir.path()));
  testing::write_file(dir / "not-a-folder", "x");
  EXPECT_FALSE(read_started(dir / "not-a-folder"));
}

class Startup : public testing::AppTest {
 protected:
  // Runs the setup step over this fixture's state folder (through VOSTAL_STATE) on the
  // headless main thread, as the shell does.
  std::shared_ptr<App> run_setup(const fs::path& folder) {
    ScopedEnv env("VOSTAL_STATE", folder.string());
    // made starts as a failure, so if the posted lambda never ran, the EXPECT below fails with
    // "not run".
    Result<std::shared_ptr<App>> made = fail(SyncError::message("not run"));
    shell.main->run([&] { made = setup_app(shell.ports(), worker.body()); });
    EXPECT_TRUE(made) << (made ? "" : sync_error_text(made.error()));
    if (!made) return nullptr;
    // Kept in the fixture's app member so the fixture stops it at teardown, as the comment says.
    app = *made;  // stopped by the fixture at the end
    return app;
  }

  // Keeps only the log entries whose name begins with "window.", in the order they were made.
  std::vector<std::string> window_calls() const {
    std::vector<std::string> out;
    for (const auto& call : shell.log->calls())
      if (call.what.starts_with("window.")) out.push_back(call.what);
    return out;
  }
};

// On first run the folder is created as 0700 and the language is "en". The window gets its three
// calls in order, no worker starts and no status is stored.
TEST_F(Startup, FirstRunCreatesTheFolderAndShowsTheWindow) {
  const fs::path folder = state / "new/state";
  auto started = run_setup(folder);
  ASSERT_TRUE(started);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(started->state_folder(), folder);
  EXPECT_EQ(current_lang(*started), "en");
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"window.show", "window.unminimize", "window.focus"}));
  EXPECT_FALSE(worker_running(*started));
  EXPECT_FALSE(started->shared.status.get());
}

// The steps accumulate: the second pass still has the first pass's config. Without the started
// mark, neither config alone nor config with tokens starts the worker, and the window is shown
// each time.
TEST_F(Startup, WindowUntilSetUpSignedInAndStarted) {
  struct Step {
    const char* what;
    std::function<void()> add;
  };
  const std::vector<Step> steps = {
      {"config.json only", [&] { set_up([](Config& config) { config.lang = "ko"; }); }},
      {"and tokens.json", [&] { testing::write_test_tokens(state); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.add();
    shell.log->clear();
    auto started = run_setup(state);
    ASSERT_TRUE(started);
    EXPECT_EQ(current_lang(*started), "ko");
    EXPECT_EQ(window_calls().size(), 3u);
    EXPECT_FALSE(worker_running(*started));
    EXPECT_EQ(worker.starts(), 0u);
  }
}

// Config, tokens and the started mark together start the worker, and no window call is made.
TEST_F(Startup, StartedBeforeStartsTheWorkerWithTheWindowHidden) {
  set_up([](Config& config) { config.lang = "de"; });
  testing::write_test_tokens(state);
  testing::mark_started(state);
  auto started = run_setup(state);
  ASSERT_TRUE(started);
  ASSERT_TRUE(worker.wait_for_starts(1));
  EXPECT_TRUE(window_calls().empty());
  EXPECT_EQ(current_lang(*started), "de");
}

// A session already open on the same stored state holds the folder. Setup still succeeds but shows
// Attention with the already-running note, starts no worker and shows no window.
TEST_F(Startup, StartedButFolderHeldShowsAttentionAndNoWindow) {
  set_up_signed_in();
  auto other = open_session(stored(), system_file_system(), system_clock());
  ASSERT_TRUE(other);
  auto started = run_setup(state);
  ASSERT_TRUE(started);
  EXPECT_TRUE(window_calls().empty());
  EXPECT_FALSE(worker_running(*started));
  const auto shown = started->shared.status.get();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->state, StatusState::Attention);
  EXPECT_EQ(shown->note, "vostal sync is already running for this folder.");
}

// A state folder path below a regular file makes setup_app fail.
TEST_F(Startup, UncreatableStateFolderFailsTheSetup) {
  testing::write_file(state / "file", "x");
  ScopedEnv env("VOSTAL_STATE", (state / "file/state").string());
  EXPECT_FALSE(setup_app(shell.ports(), worker.body()));
}

// Each run asks is_enabled exactly once and never calls disable. enable is recorded only when
// login start is on and no failure is set. A failure does not stop the setup, since the window
// calls still follow.
TEST_F(Startup, StartAtLoginIsRenewedOnlyWhenOn) {
  struct LoginCase {
    const char* what;
    bool on;
    std::optional<std::string> failure;
    std::size_t enables;
  };
  const std::vector<LoginCase> cases = {
      {"on", true, std::nullopt, 1},
      {"off", false, std::nullopt, 0},
      {"failing", true, "no autostart folder", 0},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.what);
    shell.login->set_enabled(c.on);
    shell.login->set_failure(c.failure);
    shell.log->clear();
    ASSERT_TRUE(run_setup(state));
    EXPECT_EQ(shell.log->count("login.is_enabled"), 1u);
    EXPECT_EQ(shell.log->count("login.enable"), c.enables);
    EXPECT_EQ(shell.log->count("login.disable"), 0u);
    EXPECT_EQ(window_calls().size(), 3u);  // the step after still runs
  }
}

// With a tray host, a close request hides the window and returns true, while Other returns false.
// After the window is removed, a close request still returns true.
TEST_F(Startup, CloseHidesAndShowBringsTheWindowBack) {
  show_main_window(*app);
  EXPECT_TRUE(shell.window->visible());
  EXPECT_TRUE(on_window_event(*app, WindowEvent::CloseRequested));
  EXPECT_FALSE(shell.window->visible());
  EXPECT_FALSE(on_window_event(*app, WindowEvent::Other));
  EXPECT_EQ(shell.log->count("window.hide"), 1u);
  shell.window->remove();
  show_main_window(*app);
  EXPECT_TRUE(on_window_event(*app, WindowEvent::CloseRequested));
}

// The cases run in order because mark_started persists. Only the started cases start the worker,
// and the window stays hidden only when the app was started and the tray is held. stop_worker at
// the end of each pass lets the next run start the worker again.
TEST_F(Startup, WithoutATrayHostTheWindowIsTheWayIn) {
  struct HostCase {
    const char* what;
    bool started;
    bool held;
    bool window;
  };
  // In this order: "started" once written stays.
  const std::vector<HostCase> cases = {
      {"not started, tray held: the window", false, true, true},
      {"not started, no tray host: the window", false, false, true},
      {"started, tray held: into the tray", true, true, false},
      {"started, no tray host: the window as well", true, false, true},
  };
  set_up();
  testing::write_test_tokens(state);
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.started) testing::mark_started(state);
    shell.tray->set_held_by_host(c.held);
    shell.log->clear();
    // The start count accumulates across passes, so each case compares against its own baseline.
    const std::size_t starts = worker.starts();
    auto started = run_setup(state);
    ASSERT_TRUE(started);
    if (c.started) {
      ASSERT_TRUE(worker.wait_for_starts(starts + 1));
    }
    EXPECT_EQ(worker.starts(), starts + (c.started ? 1 : 0));
    EXPECT_EQ(window_calls(), c.window ? (std::vector<std::string>{"window.show", "window.unminimize", "window.focus"})
                                       : std::vector<std::string>{});
    stop_worker(*started);
  }
}

// With no tray host, a close request still returns true. It stops the worker, asks to exit with
// code 0 and never hides the window.
TEST_F(Startup, WithoutATrayHostClosingTheWindowEndsTheProgram) {
  set_up_signed_in();
  shell.tray->set_held_by_host(false);
  auto started = run_setup(state);
  ASSERT_TRUE(started);
  ASSERT_TRUE(worker.wait_for_starts(1));
  EXPECT_TRUE(shell.window->visible());
  bool prevented = false;
  shell.main->run([&] { prevented = on_window_event(*started, WindowEvent::CloseRequested); });
  EXPECT_TRUE(prevented);
  ASSERT_TRUE(worker.wait_for_all_commands(1));
  EXPECT_EQ(worker.commands(), std::vector{WorkerCommand::Stop});
  EXPECT_EQ(shell.exit->code(), 0);
  EXPECT_EQ(shell.log->count("window.hide"), 0u);

  // A tray host that came meanwhile holds the menu again: closing only hides.
  shell.tray->set_held_by_host(true);
  show_main_window(*app);
  EXPECT_TRUE(on_window_event(*app, WindowEvent::CloseRequested));
  EXPECT_EQ(shell.log->count("window.hide"), 1u);
}

// sync_folder_path reads the config on each call, so deleting config.json turns root into nullopt.
TEST_F(Startup, SyncFolderPathIsReadAfreshEachTime) {
  set_up();
  EXPECT_EQ(sync_folder_path(*app), root);
  fs::remove(state / "config.json");
  EXPECT_EQ(sync_folder_path(*app), std::nullopt);
}

}  // namespace
}  // namespace vostal
