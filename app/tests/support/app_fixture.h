// The start of every application test: an application over a temporary state folder, a
// home folder of its own and recording ports, with a stand-in worker that records its
// commands; the one way tests call a page command; and the one config.json they build.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app.h"
#include "commands/responder.h"
#include "lib/config.h"
#include "ports.h"
#include "support/recording_ports.h"
#include "support/scoped_env.h"
#include "support/scripted_worker.h"
#include "support/temp_dir.h"

namespace vostal {

// Replies read as text in test failures.
inline void PrintTo(const CommandReply& reply, std::ostream* out) {
  *out << (reply.ok ? "answer " : "rejection ") << reply.body;
}

}  // namespace vostal

namespace vostal::testing {

// A reply that answered with this JSON text.
inline CommandReply answered(std::string json) { return {true, std::move(json)}; }
// A reply that rejected the call with this text.
inline CommandReply rejected(std::string text) { return {false, std::move(text)}; }

// config.json for the state folder: the sync folder `root` on the computer "test-pc", a
// drive that answers nothing (127.0.0.1:9 refuses at once), every other key at its default.
Config app_config(const std::filesystem::path& state_folder, const std::filesystem::path& root);
// Writes a sign-in into tokens.json of the state folder (nobody checks it without a drive).
void write_test_tokens(const std::filesystem::path& state_folder);
// Writes the meta key "started" into the state folder's state.db, as the page's "start" does.
void mark_started(const std::filesystem::path& state_folder);

// An address of a drive that needs no sign-in: a Session opens on it without tokens.json.
inline constexpr const char* tokenless_server = "http://127.0.0.1:9/k/open";

// This user's home folder as the password database gives it: the home folder when HOME is not set.
std::filesystem::path password_database_home();
// The system clock as a port, for tests where a real worker's stop is waited for.
std::shared_ptr<Clock> system_clock_port();

// Looks at the condition every 20 ms of real time until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Waits in real time until no worker runs (its slot in `Shared` is empty).
bool wait_until_no_worker(App& app, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Calls a page command through the command handler, as the bridge does, on the thread
// `run_on` runs it on (the calling thread when empty). A background command is waited for,
// 30 s at most. None when no command has the name or no answer came. Tests call commands
// through AppFixture::call, which runs them on the fixture's main thread.
std::optional<CommandReply> call_command(App& app, std::string_view name, const nlohmann::json& args,
                                         const std::function<void(MainTask)>& run_on = {});

struct AppFixtureOptions {
  // The application's clock (none: virtual time that moves only when something sleeps on it).
  std::shared_ptr<Clock> clock = nullptr;
  // Stand in for the shell's URL handler and start-at-login entry (none: the recording ones).
  std::shared_ptr<UrlPort> urls = nullptr;
  std::shared_ptr<StartAtLogin> login = nullptr;
  // Where the set-up tries folders (none: the real disk).
  std::shared_ptr<FileSystem> disk = nullptr;
  // The stand-in worker is the worker's body; without it the sync run loop is.
  bool scripted_worker = true;
};

// The temporary folder holds `state`, the sync folder `root` and `home`; HOME and
// XDG_DATA_HOME (where the sync-root registry lives) point into it while the fixture lives.
class AppFixture {
 public:
  explicit AppFixture(AppFixtureOptions options = {});
  ~AppFixture();
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  // Makes the sync folder and writes config.json (app_config, after `change` has had its say);
  // gives what it wrote.
  Config set_up(const std::function<void(Config&)>& change = {});
  // Writes tokens.json.
  void sign_in();
  // Writes the meta key "started".
  void mark_started();
  // config.json, tokens.json and "started": everything a start needs.
  void set_up_signed_in();
  // Starts the worker (needs set_up and sign_in) and waits until it runs.
  void start_worker_now();
  // config.json as it is stored now (the defaults, with a test failure, when it cannot be read).
  Config stored() const;
  std::filesystem::path config_file() const { return state / "config.json"; }

  // Runs a page command on the main thread as the bridge would (see call_command).
  std::optional<CommandReply> call(std::string_view name, const nlohmann::json& args = nullptr);
  // The same for another application on this fixture's main thread.
  std::optional<CommandReply> call(App& other, std::string_view name, const nlohmann::json& args = nullptr);

  // Tells any worker to stop, without the application's clock (a stepped clock would hold
  // the look), and waits in real time until none runs; false when one still runs.
  bool end_worker();

  TempDir temp;
  std::filesystem::path state;
  std::filesystem::path root;
  std::filesystem::path home;

 private:
  ScopedEnv home_env_;
  ScopedEnv data_env_;

 public:
  FakeShell shell;
  ScriptedWorker worker;
  std::shared_ptr<App> app;
};

// The fixture as a GoogleTest base for TEST_F. With no clock given it runs on virtual time
// that yields a real millisecond at each sleep, so stop_worker sees the stand-in worker end.
class AppTest : public ::testing::Test, public AppFixture {
 protected:
  explicit AppTest(AppFixtureOptions options = {}) : AppFixture(yielding(std::move(options))) {}
  // No worker may outlive the test: it holds the application and the fake shell.
  void TearDown() override {
    EXPECT_TRUE(end_worker());
    app.reset();
  }

 private:
  static AppFixtureOptions yielding(AppFixtureOptions options) {
    if (!options.clock) options.clock = std::make_shared<YieldingClock>();
    return options;
  }
};

}  // namespace vostal::testing
