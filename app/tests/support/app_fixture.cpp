// The application fixture, its config.json and file helpers, and the calling of page commands.
#include "support/app_fixture.h"

#include <pwd.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "api/tokens.h"
#include "commands/command_table.h"
#include "lib/state_db.h"
#include "worker.h"

namespace vostal::testing {

namespace fs = std::filesystem;

// Keys not set here keep Config's defaults; set_up lets a test change any of them before the file
// is written.
Config app_config(const fs::path& state_folder, const fs::path& root) {
  Config config;
  config.root = root;
  config.server = "http://127.0.0.1:9";
  config.account = "http://127.0.0.1:9";
  config.device = "test-pc";
  config.lang = "en";
  config.state_folder = state_folder;
  return config;
}

void write_test_tokens(const fs::path& state_folder) {
  // A failed write throws, so the test stops during set-up rather than failing later at a sign-in
  // check.
  if (!save_tokens(Tokens{"client", "access", "refresh"}, state_folder))
    throw std::runtime_error("tokens.json not written");
}

void mark_started(const fs::path& state_folder) {
  // Both a state.db that does not open and a meta write that fails throw.
  auto db = open_state_db(state_folder);
  if (!db || !db->meta_set("started", "1")) throw std::runtime_error("the meta key \"started\" not written");
}

// Reads the passwd entry of the real user id, so it ignores the HOME that the fixture points into
// its temporary folder. It gives an empty path when there is no entry or no pw_dir.
fs::path password_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

std::shared_ptr<Clock> system_clock_port() {
  // The deleter does nothing: the shared_ptr never owns the system clock, so the last copy going
  // does not delete it.
  return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

// Checks the condition and then sleeps 20 ms. After the deadline it checks once more, so a
// condition that came true during the last sleep still counts; with a zero limit it is checked
// exactly once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Polls every 1 ms with no last check after the deadline, so it gives false as soon as the limit
// passes with a worker still running.
bool wait_until_no_worker(App& app, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (worker_running(app)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<CommandReply> call_command(App& app, std::string_view name, const nlohmann::json& args,
                                         const std::function<void(MainTask)>& run_on) {
  // The promise is shared with the responder's lambda, so a command that answers later from
  // another thread still has a live promise to set.
  auto reply = std::make_shared<std::promise<CommandReply>>();
  auto answered = reply->get_future();
  bool handled = false;
  // Captures `handled`, `name` and `args` by reference. `handled` is read as soon as run_on
  // returns, so run_on must have run the task by then; a deferred run reads as an unknown name.
  MainTask invoke = [&] {
    Responder responder([reply](CommandReply r) { reply->set_value(std::move(r)); });
    handled = invoke_handler(app, name, args, std::move(responder));
  };
  if (run_on) {
    run_on(std::move(invoke));
  } else {
    invoke();
  }
  // invoke_handler returned false, meaning no command has the name, so there is nothing to wait
  // for.
  if (!handled) return std::nullopt;
  // A command that never answers within 30 s also gives none, the same as an unknown name.
  if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

namespace {

std::shared_ptr<Clock> clock_or_virtual(std::shared_ptr<Clock> clock) {
  return clock ? std::move(clock) : std::make_shared<FakeClock>();
}

// Each port given in the options replaces the fake shell's. The options are taken by non-const
// reference and their ports are moved out, so the options cannot supply them again.
AppPorts ports_with(const FakeShell& shell, AppFixtureOptions& options) {
  AppPorts ports = shell.ports();
  if (options.urls) ports.urls = std::move(options.urls);
  if (options.login) ports.login = std::move(options.login);
  if (options.disk) ports.disk = std::move(options.disk);
  return ports;
}

}  // namespace

// Members are set up in declaration order: temp first, then the three paths below it, then HOME
// and XDG_DATA_HOME, and the shell last, so make_app in the body already sees the redirected
// environment.
AppFixture::AppFixture(AppFixtureOptions options)
    : state(temp / "state"),
      root(temp / "sync"),
      home(temp / "home"),
      home_env_("HOME", home.string()),
      data_env_("XDG_DATA_HOME", (temp / "data").string()),
      shell(clock_or_virtual(std::move(options.clock))) {
  // Only the state and home folders are made here; the sync folder `root` is made by set_up.
  fs::create_directories(state);
  fs::create_directories(home);
  app = make_app(state, "en", ports_with(shell, options));
  // Without scripted_worker the application keeps its own worker body.
  if (options.scripted_worker) app->worker_body = worker.body();
}

AppFixture::~AppFixture() {
  // The worker holds the application and the sync folder's lock file: it ends before they go.
  if (app) (void)end_worker();
}

bool AppFixture::end_worker() {
  // The scripted worker is released first; Stop is then sent every 1 ms, up to 10 s of real time,
  // until no worker runs.
  worker.release_stop();
  // A start asked for while the worker was stopping makes a new worker: it is told too.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (worker_running(*app) && std::chrono::steady_clock::now() < until) {
    send_worker_command(*app, WorkerCommand::Stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // settle runs before the final check, and the result is whether a worker still runs after it.
  shell.main->settle();
  return !worker_running(*app);
}

Config AppFixture::set_up(const std::function<void(Config&)>& change) {
  // The sync folder is made before config.json names it; `change` runs after the defaults, and a
  // failed save throws.
  fs::create_directories(root);
  Config config = app_config(state, root);
  if (change) change(config);
  if (auto saved = save_config(config); !saved) throw std::runtime_error("config.json not written");
  return config;
}

void AppFixture::sign_in() { write_test_tokens(state); }

void AppFixture::mark_started() { testing::mark_started(state); }

void AppFixture::set_up_signed_in() {
  set_up();
  sign_in();
  mark_started();
}

void AppFixture::start_worker_now() {
  // start_worker runs on the fake main thread, and it throws if no worker runs once that call
  // returns.
  shell.main->run([this] { start_worker(*app); });
  if (!worker_running(*app)) throw std::runtime_error("the worker did not start");
}

Config AppFixture::stored() const {
  auto config = load_config(state);
  // A config that cannot be read records a non-fatal test failure with the error text and gives a
  // default Config, so the test goes on.
  EXPECT_TRUE(config) << (config ? "" : sync_error_text(config.error()));
  return config ? *config : Config{};
}

std::optional<CommandReply> AppFixture::call(std::string_view name, const nlohmann::json& args) {
  return call(*app, name, args);
}

std::optional<CommandReply> AppFixture::call(App& other, std::string_view name, const nlohmann::json& args) {
  // Even for another application the command runs on this fixture's main thread.
  return call_command(other, name, args, [this](MainTask task) { shell.main->run(std::move(task)); });
}

}  // namespace vostal::testing
