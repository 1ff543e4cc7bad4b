// One detached thread per background command; every job answers its call once.
#include "commands/background_job.h"

#include <utility>

#include "app.h"
#include "commands/command_table.h"
#include "job_stopped.h"
#include "platform/threads.h"

namespace vostal {

CommandOutcome run_job_body(App& app, const Command& command, const nlohmann::json& args) {
  // An exception from the body becomes a text refusal through the second lambda, so the call is
  // still answered.
  return run_job_body_catching([&] { return command.body(app, CommandArgs(command.name, args)); },
                               [](std::string text) -> CommandOutcome { return refuse_text(std::move(text)); });
}

void start_background_job(App& app, const Command& command, nlohmann::json args, Responder responder) {
  spawn_detached(
      [app = app.shared_from_this(), command, args = std::move(args), responder = std::move(responder)]() mutable {
        answer_outcome(responder, run_job_body(*app, command, args));
      });
}

}  // namespace vostal
