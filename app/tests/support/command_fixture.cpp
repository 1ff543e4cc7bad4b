// The command fixture: a temporary application with recording ports and worker.
#include "support/command_fixture.h"

#include <future>
#include <thread>

#include "api/tokens.h"
#include "commands/command_table.h"
#include "support/app_fixture.h"
#include "worker.h"

namespace vostal::testing {

// Unlike AppFixture this sets no HOME or XDG_DATA_HOME, and the scripted worker body always
// replaces the application's own.
CommandFixture::CommandFixture(std::shared_ptr<Clock> clock)
    : state(temp / "state"), root(temp / "sync"), shell(std::move(clock)) {
  std::filesystem::create_directories(state);
  app = make_app(state, "en", shell.ports());
  app->worker_body = worker.body();
}

CommandFixture::~CommandFixture() {
  // The worker holds the sync folder's lock file in the temporary folder: let it end first.
  send_worker_command(*app, WorkerCommand::Stop);
  (void)wait_until_no_worker(*app, std::chrono::seconds(5));
  shell.main->settle();
}

// The pairs become config.folders; every other key comes from app_config, and a failed save
// throws.
Config CommandFixture::set_up(std::vector<Pair> pairs) {
  std::filesystem::create_directories(root);
  Config config = app_config(state, root);
  config.server = "http://127.0.0.1:9";
  config.account = "http://127.0.0.1:9";
  config.device = "test-pc";
  config.folders = std::move(pairs);
  if (auto saved = save_config(config); !saved) throw std::runtime_error("config.json not written");
  return config;
}

void CommandFixture::sign_in() {
  // The same tokens that write_test_tokens saves; a failed write throws.
  if (!save_tokens(Tokens{"client", "access", "refresh"}, state)) throw std::runtime_error("tokens.json not written");
}

void CommandFixture::start_worker_now() {
  shell.main->run([this] { start_worker(*app); });
  // It throws if the worker does not run as soon as start_worker returns on the main thread.
  if (!worker_running(*app)) throw std::runtime_error("the stand-in worker did not start");
}

std::optional<CommandReply> CommandFixture::call(std::string_view name, const nlohmann::json& args) {
  return call(*app, name, args);
}

std::optional<CommandReply> call_command(App& app, std::string_view name, const nlohmann::json& args,
                                         const std::function<void(MainTask)>& run_on) {
  auto reply = std::make_shared<std::promise<CommandReply>>();
  auto answered = reply->get_future();
  bool handled = false;
  // `handled` is captured by reference and read right after run_on returns, so run_on has to run
  // the task before it returns.
  MainTask invoke = [&] {
    Responder responder([reply](CommandReply r) { reply->set_value(std::move(r)); });
    handled = invoke_handler(app, name, args, std::move(responder));
  };
  if (run_on) {
    run_on(std::move(invoke));
  } else {
    invoke();
  }
  if (!handled) return std::nullopt;
  // Waits at most 30 s for a background answer; no answer gives none, the same as an unknown name.
  if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

std::optional<CommandReply> CommandFixture::call(App& other, std::string_view name, const nlohmann::json& args) {
  // Uses this fixture's main thread even when the call is for another application.
  return call_command(other, name, args, [this](MainTask task) { shell.main->run(std::move(task)); });
}

}  // namespace vostal::testing
