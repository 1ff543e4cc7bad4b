// What the set-up, sign-in and move tests share: an application over a fake shell with a
// state folder and a home folder of its own, a stand-in sync worker that records what it
// is told, and a browser that approves every sign-in at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "lib/config.h"
#include "ports.h"
#include "support/recording_ports.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal::testing {

// A sync worker that runs no pass: it records the folder of each start and every command,
// and ends at Stop. While held, it records Stop but keeps going until released, like a
// worker in the middle of a long transfer.
class StandInWorker {
 public:
  StandInWorker();

  // The body to put in `App::worker_body`.
  WorkerBody body();

  int starts() const;
  std::vector<std::filesystem::path> roots() const;
  std::vector<WorkerCommand> commands() const;
  // True when a body runs now.
  bool running() const;
  bool wait_for_starts(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_command(WorkerCommand command, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  void hold();
  void release();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Plays the user's browser for a sign-in: it follows the authorize address of the fake
// account site, which approves at once, back to this computer's loopback callback.
class ApprovingBrowser final : public UrlPort {
 public:
  ~ApprovingBrowser() override;
  void open_url(std::string_view text) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread> visits_;
};

// The system clock as a port, for tests where a real worker's stop is waited for.
std::shared_ptr<Clock> system_clock_port();

// An application with its own state folder and HOME, over a fake shell.
class SetupFixture {
 public:
  // `urls` stands in for the shell's URL handler (the recording one when empty).
  explicit SetupFixture(std::shared_ptr<Clock> clock = std::make_shared<FakeClock>(),
                        std::shared_ptr<UrlPort> urls = nullptr);
  ~SetupFixture();
  SetupFixture(const SetupFixture&) = delete;
  SetupFixture& operator=(const SetupFixture&) = delete;

  const std::filesystem::path& state_folder() const { return state_; }
  const std::filesystem::path& home() const { return home_; }
  // A config.json as the set-up writes it for `root`, with the given addresses.
  void write_config(const std::filesystem::path& root, const std::string& server, const std::string& account = {});
  Config config() const;
  // Writes the meta key "started", as the page's "start" does.
  void mark_started();
  // Lets the worker stand in for the run loop from now on.
  void use_worker(StandInWorker& worker);

  TempDir tmp;
  FakeShell shell;

 private:
  std::filesystem::path home_;
  std::filesystem::path state_;
  ScopedEnv home_env_;
  // The sync-root registry lives there: each test has its own.
  ScopedEnv data_env_;

 public:
  std::shared_ptr<App> app;
};

// An address of a drive that needs no sign-in: a Session opens on it without tokens.json.
inline constexpr const char* tokenless_server = "http://127.0.0.1:9/k/open";

}  // namespace vostal::testing
