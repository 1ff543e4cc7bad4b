// The real vostal program under Xvfb: at first run against the fake drive its window shows
// the page (a screenshot goes to the build tree); a state folder it cannot make stops it. Set up
// and started, it goes into the tray where a tray host holds it, and shows its window where none
// does, closing it then ends the program; a second start brings the running copy's window. Its web
// engine keeps no watch of free memory running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_drive/fake_drive.h"
#include "gui_support.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "tray_host_stub.h"

// Last: X11's headers define macros (None, Status) that would clash with the ones above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace vostal::shell {
namespace {

using testing::run_until;

// This process's environment with `extra` in place of the variables of the same names: a name
// given twice would leave the program the first, this process's own.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return name_of(x) == name_of(entry); }))
      env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The program, started with extra environment variables and its standard error in a file.
class Program {
 public:
  Program(const std::vector<std::string>& extra_env, const std::filesystem::path& stderr_file) {
    std::vector<std::string> env = environment_with(extra_env);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(VOSTAL_PROGRAM), nullptr};
    if (posix_spawn(&pid_, VOSTAL_PROGRAM, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      wait_for_exit(std::chrono::seconds(10));
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The wait status once it ended within the time.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        g_usleep(20000);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The top-level X window with this name that is on screen, or 0.
Window viewable_window_named(Display* display, const char* name) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  // A window of a program that is ending can go between the listing and the questions about it:
  // its errors are ignored, and it is simply not the one.
  GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
  if (gdk) gdk_x11_display_error_trap_push(gdk);
  for (unsigned i = 0; i < count && !found; ++i) {
    char* window_name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &window_name) && window_name && std::string(window_name) == name &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (window_name) XFree(window_name);
  }
  if (gdk) gdk_x11_display_error_trap_pop_ignored(gdk);
  if (children) XFree(children);
  return found;
}

// How many pixels of the picture are dark: text and the page's buttons, none on an empty page.
// How many pixels are dark (text, buttons) and how many light (the page's background).
struct Shades {
  int dark = 0;
  int light = 0;
};

Shades shades_of(GdkPixbuf* picture) {
  Shades shades;
  const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const int sum = p[0] + p[1] + p[2];
      if (sum < 150) ++shades.dark;
      if (sum > 600) ++shades.light;
    }
  }
  return shades;
}

// The page has drawn: mostly its light background, with dark text and buttons on it. A window
// not drawn yet comes back black, which must not count. The first run's page has more text than
// the status page.
bool page_drawn(GdkPixbuf* picture, int least_dark = 5000) {
  const Shades shades = shades_of(picture);
  const int all = gdk_pixbuf_get_width(picture) * gdk_pixbuf_get_height(picture);
  return shades.dark > least_dark && shades.light > all / 2;
}

// Whether the window now shows the page drawn.
bool page_drawn_in(Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(gdk_x11_get_default_xdisplay(), window, &attributes)) return false;
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window);
  if (!foreign) return false;
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(foreign, 0, 0, attributes.width, attributes.height);
  const bool drawn = picture && page_drawn(picture, 1000);
  if (picture) g_object_unref(picture);
  g_object_unref(foreign);
  return drawn;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks the window to close as a window manager's close button does.
void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // A state folder as after set-up, sign-in and "start": the program starts syncing at once.
  std::filesystem::path started_state() {
    std::filesystem::path state = temp_.path() / "state", folder = temp_.path() / "folder";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(save_config(vostal::testing::app_config(state, folder)));
    vostal::testing::write_test_tokens(state);
    vostal::testing::mark_started(state);
    return state;
  }

  // The folders of the test's own session: the program's settings, autostart entry, sync-root
  // registry and tray image all stay in the test's folder.
  std::vector<std::string> own_folders() const {
    return {"XDG_CONFIG_HOME=" + (temp_.path() / "config").string(),
            "XDG_DATA_HOME=" + (temp_.path() / "data").string(), "XDG_RUNTIME_DIR=" + temp_.path().string()};
  }

  std::vector<std::string> env_for(const std::filesystem::path& state) const {
    std::vector<std::string> env = own_folders();
    env.push_back("VOSTAL_STATE=" + state.string());
    return env;
  }

  Window wait_for_window(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    Window window = 0;
    run_until([&] { return (window = viewable_window_named(display_, "vostal")) != 0; }, limit);
    return window;
  }

  vostal::testing::TempDir temp_;
  Display* display_ = gdk_x11_get_default_xdisplay();
};

TEST_F(ProgramTest, FirstRunShowsTheWindowWithThePage) {
  fake::FakeDrive drive;
  ASSERT_TRUE(drive.start());
  std::filesystem::path state = temp_.path() / "state";
  std::vector<std::string> env = env_for(state);
  env.push_back("VOSTAL_SERVER=" + drive.server_url());
  env.push_back("VOSTAL_ACCOUNT=" + drive.account_url());
  Program program(env, temp_.path() / "stderr.txt");
  ASSERT_TRUE(program.started());

  Display* display = gdk_x11_get_default_xdisplay();
  Window window = 0;
  ASSERT_TRUE(
      run_until([&] { return (window = viewable_window_named(display, "vostal")) != 0; }, std::chrono::seconds(60)))
      << read_text(temp_.path() / "stderr.txt");
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  EXPECT_EQ(attributes.width, 440);
  EXPECT_EQ(attributes.height, 620);

  // The page draws its folder screen: a heading, a text, the folder field and two buttons.
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window);
  GdkPixbuf* picture = nullptr;
  bool drawn = run_until(
      [&] {
        if (picture) g_object_unref(picture);
        picture = gdk_pixbuf_get_from_window(foreign, 0, 0, 440, 620);
        return picture && page_drawn(picture);
      },
      std::chrono::seconds(60));
  ASSERT_NE(picture, nullptr);
  std::filesystem::path shot = testing::artifacts_folder() / "program-first-run.png";
  gdk_pixbuf_save(picture, shot.c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
  g_object_unref(foreign);
  EXPECT_TRUE(drawn) << "the page did not draw; see " << shot;

  // First run: the state folder was made, nothing is set up yet, so no worker started.
  EXPECT_TRUE(std::filesystem::is_directory(state));
  EXPECT_FALSE(std::filesystem::exists(state / "config.json"));
  EXPECT_FALSE(program.wait_for_exit(std::chrono::milliseconds(100))) << "the program ended by itself";
}

// The names of a process's threads, or of any process's below it, now running.
std::vector<std::string> thread_names_below(pid_t pid) {
  std::vector<std::string> names;
  std::vector<pid_t> processes{pid};
  for (std::size_t i = 0; i < processes.size(); ++i) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(processes[i]) + "/task", error)) {
      std::string name = read_text(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
      std::istringstream children(read_text(task.path() / "children"));
      for (pid_t child = 0; children >> child;) processes.push_back(child);
    }
  }
  return names;
}

// The web engine would watch the system's free memory from a thread that reads /proc every few
// seconds for as long as the program runs; the program leaves that watch out.
TEST_F(ProgramTest, TheWebEngineKeepsNoMemoryWatchRunning) {
  Program program(env_for(started_state()), temp_.path() / "stderr.txt");
  ASSERT_TRUE(program.started());
  ASSERT_NE(wait_for_window(), 0u) << read_text(temp_.path() / "stderr.txt");
  // The watch would start with the page's process: wait until that runs, and a moment more.
  ASSERT_TRUE(run_until(
      [&] {
        auto names = thread_names_below(program.pid());
        return std::find(names.begin(), names.end(), "WebKitWebProces") != names.end();
      },
      std::chrono::seconds(60)));
  run_until([] { return false; }, std::chrono::seconds(2));
  auto names = thread_names_below(program.pid());
  EXPECT_EQ(std::count(names.begin(), names.end(), "PressureMonitor"), 0) << "the engine watches free memory";
}

// The processes below a process (its children, theirs, ...), by id and name.
std::vector<std::pair<pid_t, std::string>> processes_below(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<pid_t> processes{pid};
  for (std::size_t i = 0; i < processes.size(); ++i) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(processes[i]) + "/task", error)) {
      std::istringstream children(read_text(task.path() / "children"));
      for (pid_t child = 0; children >> child;) {
        processes.push_back(child);
        std::string name = read_text("/proc/" + std::to_string(child) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        found.emplace_back(child, name);
      }
    }
  }
  return found;
}

// The soft limit of open descriptors a process runs with.
std::optional<long> soft_descriptor_limit(pid_t pid) {
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/limits"));
  const std::string label = "Max open files";
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(label)) continue;
    std::istringstream fields(line.substr(label.size()));
    long soft = 0;
    if (fields >> soft) return soft;
  }
  return std::nullopt;
}

bool mounted_at(const std::filesystem::path& folder) {
  std::istringstream mounts(read_text("/proc/self/mounts"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string source, target;
    if (fields >> source >> target && target == folder.string()) return true;
  }
  return false;
}

// The web processes below the program once none has come or gone for two seconds (or none, after
// a minute of change).
std::vector<pid_t> settled_web_processes(pid_t program) {
  const auto web_processes = [program] {
    std::vector<pid_t> found;
    for (const auto& [pid, name] : processes_below(program))
      if (name == "WebKitWebProces") found.push_back(pid);
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<pid_t> before = web_processes();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    run_until([] { return false; }, std::chrono::seconds(2));
    std::vector<pid_t> now = web_processes();
    if (now == before && !now.empty()) return now;
    before = std::move(now);
  }
  return {};
}

// Programs the program starts run with the soft limit of open descriptors it was started with,
// not the one its files on demand raised its own to: the web engine's processes among them.
TEST_F(ProgramTest, TheWebEnginesProcessesGetTheDescriptorLimitTheProgramStartedWith) {
  rlimit started{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &started), 0);
  if (started.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit low = started;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Program program(env_for(started_state()), temp_.path() / "stderr.txt");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &started), 0);
  ASSERT_TRUE(program.started());
  const Window window = wait_for_window();
  ASSERT_NE(window, 0u) << read_text(temp_.path() / "stderr.txt");
  if (!run_until([&] { return mounted_at(temp_.path() / "folder"); }, std::chrono::seconds(30)))
    GTEST_SKIP() << "\n*** the folder was not mounted for files on demand here: this test did NOT run. ***";
  const auto engine_running = [&] {
    int engines = 0;
    for (const auto& [pid, name] : processes_below(program.pid()))
      engines += name == "WebKitWebProces" || name == "WebKitNetworkPr";
    return engines >= 2;
  };
  ASSERT_TRUE(run_until(engine_running, std::chrono::seconds(60)));
  ASSERT_TRUE(
      run_until([&] { return soft_descriptor_limit(program.pid()).value_or(0) > 256; }, std::chrono::seconds(10)))
      << "the program's own limit was not raised";
  // The web process the engine starts after the raise, in place of those that ended. Only
  // processes the engine has finished starting are ended: one that dies while the engine still
  // waits for its first word takes the whole program down with it.
  // A page drawn is the surest sign; on a slow display it may not come, and the settled set
  // alone is waited for.
  run_until([&] { return page_drawn_in(window); }, std::chrono::seconds(30));
  const std::vector<pid_t> settled = settled_web_processes(program.pid());
  ASSERT_FALSE(settled.empty()) << read_text(temp_.path() / "stderr.txt");
  std::vector<pid_t> ended;
  for (pid_t pid : settled)
    if (kill(pid, SIGKILL) == 0) ended.push_back(pid);
  ASSERT_FALSE(ended.empty());
  ASSERT_TRUE(run_until(
      [&] {
        for (const auto& [pid, name] : processes_below(program.pid()))
          if (name == "WebKitWebProces" && std::find(ended.begin(), ended.end(), pid) == ended.end()) return true;
        return false;
      },
      std::chrono::seconds(60)))
      << read_text(temp_.path() / "stderr.txt");
  // The engine's processes that run now, each after a moment in which the program may set it.
  for (const auto& [pid, name] : processes_below(program.pid())) {
    EXPECT_TRUE(
        run_until([pid = pid] { return soft_descriptor_limit(pid).value_or(256) == 256; }, std::chrono::seconds(5)))
        << name << " runs with the soft limit " << soft_descriptor_limit(pid).value_or(0);
  }
}

TEST_F(ProgramTest, AStateFolderThatCannotBeMadeStopsTheStart) {
  std::ofstream(temp_.path() / "file") << "not a folder";
  Program program(env_for(temp_.path() / "file" / "state"), temp_.path() / "stderr.txt");
  ASSERT_TRUE(program.started());
  std::optional<int> status = program.wait_for_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(read_text(temp_.path() / "stderr.txt").find("vostal could not start: "), std::string::npos)
      << read_text(temp_.path() / "stderr.txt");
}

TEST_F(ProgramTest, WithoutATrayHostTheWindowShowsAndClosingItEndsTheProgram) {
  // The test's own session bus has no StatusNotifierWatcher, and Xvfb no system tray.
  Program program(env_for(started_state()), temp_.path() / "stderr.txt");
  ASSERT_TRUE(program.started());
  Window window = wait_for_window();
  ASSERT_NE(window, 0u) << read_text(temp_.path() / "stderr.txt");

  request_close(display_, window);
  std::optional<int> status = program.wait_for_exit(std::chrono::seconds(20));
  ASSERT_TRUE(status) << "the program went on with nothing to reach it by";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << read_text(temp_.path() / "stderr.txt");
}

TEST_F(ProgramTest, WithATrayHostItStartsHiddenAndASecondStartShowsTheWindow) {
  testing::TrayHostStub host;
  ASSERT_TRUE(host.owns());
  const std::filesystem::path state = started_state();
  Program first(env_for(state), temp_.path() / "first.txt");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(host.wait_for_items(1)) << read_text(temp_.path() / "first.txt");
  // The setup step decided on the window before the icon registered; give the window time to map.
  EXPECT_EQ(wait_for_window(std::chrono::seconds(2)), 0u) << "the window showed although the tray holds the menu";

  // It ends by itself, well within 2 s on a quiet machine; the limit here only keeps a loaded
  // test machine from failing it, the time it took is recorded.
  const auto begun = std::chrono::steady_clock::now();
  Program second(env_for(state), temp_.path() / "second.txt");
  ASSERT_TRUE(second.started());
  std::optional<int> status = second.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the second start did not end";
  RecordProperty(
      "second_start_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count()));
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << read_text(temp_.path() / "second.txt");
  Window window = wait_for_window(std::chrono::seconds(30));
  ASSERT_NE(window, 0u) << "the running copy did not show its window";
  EXPECT_EQ(host.item_count(), 1u) << "a second tray icon came";

  // With the tray there, closing only hides the window and the program goes on.
  request_close(display_, window);
  EXPECT_TRUE(run_until([&] { return viewable_window_named(display_, "vostal") == 0; }, std::chrono::seconds(20)));
  EXPECT_FALSE(first.wait_for_exit(std::chrono::milliseconds(500))) << "closing ended the program";
}

TEST_F(ProgramTest, AnotherStateFolderRunsACopyOfItsOwn) {
  testing::TrayHostStub host;
  ASSERT_TRUE(host.owns());
  Program first(env_for(started_state()), temp_.path() / "first.txt");
  ASSERT_TRUE(host.wait_for_items(1)) << read_text(temp_.path() / "first.txt");
  Program other(env_for(temp_.path() / "other-state"), temp_.path() / "other.txt");
  // Not set up: its own window shows, and it keeps running.
  ASSERT_NE(wait_for_window(), 0u) << read_text(temp_.path() / "other.txt");
  EXPECT_FALSE(other.wait_for_exit(std::chrono::milliseconds(200)));
  EXPECT_FALSE(first.wait_for_exit(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace vostal::shell
