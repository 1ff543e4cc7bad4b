// An application on a temporary state folder with recording ports and a stand-in worker
// that records its commands, for driving the page's commands, the tray and the pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "app.h"
#include "commands/responder.h"
#include "lib/config.h"
#include "run/status.h"
#include "support/recording_ports.h"
#include "support/scripted_worker.h"
#include "support/temp_dir.h"

namespace vostal {

// Replies read as text in test failures.
inline void PrintTo(const CommandReply& reply, std::ostream* out) {
  *out << (reply.ok ? "answer " : "rejection ") << reply.body;
}

}  // namespace vostal

namespace vostal::testing {

// The one way tests call a page command: through the command handler, as the bridge does, on the
// thread `run_on` runs it on (the calling thread when empty). A background command is waited
// for, 30 s at most. None when no command has the name or no answer came.
std::optional<CommandReply> call_command(App& app, std::string_view name, const nlohmann::json& args,
                                         const std::function<void(MainTask)>& run_on = {});

class CommandFixture {
 public:
  explicit CommandFixture(std::shared_ptr<Clock> clock = std::make_shared<FakeClock>());
  ~CommandFixture();
  CommandFixture(const CommandFixture&) = delete;
  CommandFixture& operator=(const CommandFixture&) = delete;

  // Writes config.json with the sync folder `sync` (made) in the temporary folder.
  Config set_up(std::vector<Pair> pairs = {});
  // Writes tokens.json.
  void sign_in();
  // Starts the stand-in worker (needs set_up and sign_in) and waits until it runs.
  void start_worker_now();

  // Runs a call on the main thread as the bridge would; none when no command handles the
  // name. Background commands are waited for.
  std::optional<CommandReply> call(std::string_view name, const nlohmann::json& args = nullptr);
  // The same for another application on this fixture's main thread.
  std::optional<CommandReply> call(App& other, std::string_view name, const nlohmann::json& args = nullptr);

  std::filesystem::path config_file() const { return state / "config.json"; }

  TempDir temp;
  std::filesystem::path state;
  std::filesystem::path root;
  FakeShell shell;
  std::shared_ptr<App> app;
  ScriptedWorker worker;
};

}  // namespace vostal::testing
