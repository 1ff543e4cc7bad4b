// Start at login through the XDG autostart entry: its place, its Exec= quoting (checked by
// having GLib's own desktop-entry launcher run it), turning it on, off and renewing it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "linux/xdg_autostart.h"

// GDesktopAppInfo lives in gio-unix; libgio itself is linked through the sync library.
#include <gio-unix-2.0/gio/gdesktopappinfo.h>

#include <chrono>
#include <fstream>

#include "lib/state_db.h"
#include "startup.h"
#include "support/app_fixture.h"
#include "support/fifo.h"
#include "support/scoped_env.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::ScopedEnv;
using testing::TempDir;

TEST(XdgAutostart, ExecQuotingTable) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/vostal", R"("/usr/bin/vostal")"},
      {"/opt/my app/vostal", R"("/opt/my app/vostal")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$HOME", R"("/a\\$HOME")"},
      {"/a`id`", R"("/a\\`id\\`")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/a%u%%", R"("/a%%u%%%%")"},
      {"/a;b|c&d>e", R"("/a;b|c&d>e")"},
      {"/a\nb\tc", R"("/a\nb\tc")"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
}

// A script at the path that writes the path it ran as and its argument count to `marker`. It
// writes beside the marker and renames, so that the marker, once there, holds all it says.
void write_probe(const fs::path& program, const fs::path& marker) {
  fs::create_directories(program.parent_path());
  const std::string part = marker.string() + ".part";
  testing::write_file(program, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '" + part + "' && mv '" + part + "' '" +
                                   marker.string() + "'\n");
  ::chmod(program.c_str(), 0755);
}

// Launches the entry as a desktop session would and answers what the probe wrote.
std::string launch_entry(const fs::path& entry, const fs::path& marker) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return "entry not loadable";
  GError* error = nullptr;
  const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    std::string text = error->message;
    g_error_free(error);
    return "not launched: " + text;
  }
  // The session starts the program on its own time: on a busy machine that can take a while.
  const fs::path decoy_marker = marker.string() + ".decoy";
  testing::eventually([&] { return fs::exists(marker) || fs::exists(decoy_marker); }, std::chrono::seconds(60));
  if (fs::exists(decoy_marker)) return "the decoy ran";
  return fs::exists(marker) ? testing::read_file(marker) : "never ran";
}

// A folder and file name that a shell or the Exec= field codes would take apart.
fs::path awkward_program(const TempDir& temp) {
  return temp / "my \"apps\" $HOME %u `x` \\ ;|&" / "vostal %f $(touch pwned)";
}

// GLib looks for the program before it expands "%%", so it finds a path still holding "%%";
// a decoy there lets it load the entry, and launching must then run the real program.
void write_decoy(const TempDir& temp, const fs::path& marker) {
  write_probe(temp / "my \"apps\" $HOME %%u `x` \\ ;|&" / "vostal %%f $(touch pwned)", marker.string() + ".decoy");
}

TEST(XdgAutostart, TheSessionRunsExactlyTheProgramWhateverItsPath) {
  TempDir temp;
  const fs::path program = awkward_program(temp);
  const fs::path marker = temp / "ran";
  write_probe(program, marker);
  write_decoy(temp, marker);
  const fs::path entry = temp / "autostart" / "com.vostal.sync.desktop";
  ASSERT_TRUE(enable_autostart(entry, program));
  EXPECT_EQ(launch_entry(entry, marker), program.string() + "\n0\n");
  EXPECT_FALSE(fs::exists(temp / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(XdgAutostart, PlaceFollowsXdgConfigHome) {
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(autostart_file(), fs::path("/cfg/autostart/com.vostal.sync.desktop"));
  }
  for (std::optional<std::string> ignored :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/cfg")}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(autostart_file(), fs::path("/home/tester/.config/autostart/com.vostal.sync.desktop"));
  }
}

TEST(XdgAutostart, OnOffAndWhatTheUserSwitchedOff) {
  TempDir temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", (temp / "cfg").string());
  const fs::path entry = temp / "cfg" / "autostart" / "com.vostal.sync.desktop";
  XdgStartAtLogin login(fs::path("/opt/vostal/bin/vostal"));
  EXPECT_EQ(login.is_enabled(), false);
  EXPECT_TRUE(login.disable());  // nothing there counts as off

  ASSERT_TRUE(login.enable());
  EXPECT_EQ(testing::read_file(entry),
            "[Desktop Entry]\nType=Application\nName=vostal\nExec=\"/opt/vostal/bin/vostal\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(login.is_enabled(), true);

  struct Edit {
    const char* text;
    bool on;
  };
  const Edit edits[] = {
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=x\nHidden = true \n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"", true},
  };
  for (const Edit& e : edits) {
    testing::write_file(entry, e.text);
    EXPECT_EQ(login.is_enabled(), e.on) << e.text;
  }

  ASSERT_TRUE(login.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(login.is_enabled(), false);
}

TEST(XdgAutostart, RenewingRewritesTheCurrentPathButLeavesASwitchedOffEntryOff) {
  TempDir temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", (temp / "cfg").string());
  const fs::path entry = temp / "cfg" / "autostart" / "com.vostal.sync.desktop";
  ASSERT_TRUE(XdgStartAtLogin(fs::path("/old/place/vostal")).enable());

  testing::FakeShell shell;
  AppPorts ports = shell.ports();
  ports.login = std::make_shared<XdgStartAtLogin>(fs::path("/new/place/vostal"));
  auto app = make_app(temp / "state", "en", ports);
  renew_start_at_login(*app);
  EXPECT_NE(testing::read_file(entry).find("Exec=\"/new/place/vostal\"\n"), std::string::npos);

  const std::string switched_off = "[Desktop Entry]\nExec=\"/old/place/vostal\"\nHidden=true\n";
  testing::write_file(entry, switched_off);
  renew_start_at_login(*app);
  EXPECT_EQ(testing::read_file(entry), switched_off);
}

// A package upgrade replaces the program while it runs; the kernel then names the running file
// "<path> (deleted)", and an entry naming that would start nothing at the next login.
TEST(XdgAutostart, AnUpgradedProgramIsNamedByItsPlaceNotByItsReplacedFile) {
  TempDir temp;
  testing::write_file(temp / "vostal", "new program");
  testing::write_file(temp / "odd (deleted)", "a program with that very name");
  struct Case {
    fs::path running;
    fs::path named;
  } cases[] = {
      {temp / "vostal (deleted)", temp / "vostal"},
      {temp / "vostal", temp / "vostal"},
      {temp / "odd (deleted)", temp / "odd (deleted)"},    // the name is the file's own
      {temp / "gone (deleted)", temp / "gone (deleted)"},  // nothing took its place
      {fs::path("/no/such/vostal"), fs::path("/no/such/vostal")},
  };
  for (const Case& c : cases) EXPECT_EQ(program_to_start(c.running), c.named) << c.running;
}

TEST(XdgAutostart, FailuresCarryTheSystemsText) {
  TempDir temp;
  testing::write_file(temp / "file", "x");
  auto not_a_folder = enable_autostart(temp / "file" / "autostart" / "com.vostal.sync.desktop", "/bin/true");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(sync_error_text(not_a_folder.error()), "Not a directory (os error 20)");
  auto not_utf8 = enable_autostart(temp / "autostart" / "e.desktop", fs::path("/opt/v\xff/vostal"));
  ASSERT_FALSE(not_utf8);
  EXPECT_FALSE(fs::exists(temp / "autostart" / "e.desktop"));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The entry says what runs at every login: under umask 000 a default mode would let any local
// user change its Exec= line.
TEST(XdgAutostart, OnlyTheUserMayChangeTheEntryWhateverTheUmask) {
  TempDir temp;
  const mode_t saved = ::umask(0);
  const fs::path fresh = temp / "fresh" / "cfg" / "autostart" / "com.vostal.sync.desktop";
  auto made = enable_autostart(fresh, "/opt/vostal/bin/vostal");

  // A folder the user already has keeps its mode; a world-writable entry left from before is
  // made private when it is renewed.
  const fs::path kept = temp / "kept" / "autostart";
  fs::create_directories(kept);
  ::chmod(kept.c_str(), 0755);
  testing::write_file(kept / "com.vostal.sync.desktop", "[Desktop Entry]\n");
  ::chmod((kept / "com.vostal.sync.desktop").c_str(), 0666);
  auto renewed = enable_autostart(kept / "com.vostal.sync.desktop", "/opt/vostal/bin/vostal");
  ::umask(saved);

  ASSERT_TRUE(made) << sync_error_text(made.error());
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(mode_of(fresh.parent_path()), 0700u);
  EXPECT_EQ(mode_of(temp / "fresh" / "cfg"), 0700u);
  ASSERT_TRUE(renewed) << sync_error_text(renewed.error());
  EXPECT_EQ(mode_of(kept), 0755u);
  EXPECT_EQ(mode_of(kept / "com.vostal.sync.desktop"), 0600u);
}

TEST(XdgAutostart, AFifoInTheEntrysPlaceIsAnErrorNotAWait) {
  TempDir temp;
  const fs::path entry = temp / "com.vostal.sync.desktop";
  testing::make_fifo(entry);
  Result<bool> enabled = true;
  ASSERT_TRUE(testing::returns_on_its_own(entry, [&] { enabled = autostart_enabled(entry); }));
  EXPECT_FALSE(enabled);
}

TEST(XdgAutostart, StartWritesTheEntryForTheProgramAndStartsTheWorker) {
  AppFixture fx;
  ScopedEnv xdg("XDG_CONFIG_HOME", (fx.temp / "cfg").string());
  const fs::path program = awkward_program(fx.temp);
  const fs::path marker = fx.temp / "ran";
  write_probe(program, marker);
  write_decoy(fx.temp, marker);
  fx.set_up();
  fx.sign_in();
  AppPorts ports = fx.shell.ports();
  ports.login = std::make_shared<XdgStartAtLogin>(program);
  fx.app = make_app(fx.state, "en", ports);
  fx.app->worker_body = fx.worker.body();
  auto app = fx.app;

  ASSERT_EQ(fx.call(*app, "start"), (CommandReply{true, "null"}));
  auto db = open_state_db(fx.state);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->meta_get("started").value(), std::optional<std::string>("1"));
  EXPECT_TRUE(worker_running(*app));
  const fs::path entry = fx.temp / "cfg" / "autostart" / "com.vostal.sync.desktop";
  EXPECT_EQ(launch_entry(entry, marker), program.string() + "\n0\n");
  send_worker_command(*app, WorkerCommand::Stop);
  EXPECT_TRUE(testing::wait_until_no_worker(*app, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vostal
