// One detached thread per background command; every job answers its call once.
#include "commands/background_job.h"

#include <utility>

#include "app.h"
#include "job_stopped.h"
#include "platform/threads.h"

namespace vostal {

namespace {

void answer_outcome(Responder& responder, CommandOutcome outcome) {
  if (outcome) {
    responder.answer(*outcome);
  } else {
    responder.reject(std::move(outcome.error()));
  }
}

}  // namespace

CommandOutcome run_job_body(App& app, const Command& command, const std::string& name, const nlohmann::json& args) {
  return run_job_body_catching([&] { return command.body(app, CommandArgs(name, args)); },
                               [](std::string text) { return reject(std::move(text)); });
}

void start_background_job(App& app, const Command& command, std::string name, nlohmann::json args,
                          Responder responder) {
  spawn_detached([app = app.shared_from_this(), command, name = std::move(name), args = std::move(args),
                  responder = std::move(responder)]() mutable {
    answer_outcome(responder, run_job_body(*app, command, name, args));
  });
}

}  // namespace vostal
