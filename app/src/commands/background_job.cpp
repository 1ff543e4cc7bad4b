// One detached thread per background command; every job answers its call once.
#include "commands/background_job.h"

#include <exception>
#include <utility>

#include "app.h"
#include "threads.h"

namespace vostal {

namespace {

std::string stopped_text(std::string_view what) {
  std::string text = "the background job stopped unexpectedly: ";
  text.append(what);
  return text;
}

void answer_outcome(Responder& responder, CommandOutcome outcome) {
  if (outcome) {
    responder.answer(*outcome);
  } else {
    responder.reject(std::move(outcome.error()));
  }
}

}  // namespace

CommandOutcome run_job_body(App& app, const Command& command, const std::string& name, const nlohmann::json& args) {
  try {
    return command.body(app, CommandArgs(name, args));
  } catch (const std::exception& e) {
    return reject(stopped_text(e.what()));
  } catch (...) {
    return reject(stopped_text("unknown error"));
  }
}

void start_background_job(App& app, const Command& command, std::string name, nlohmann::json args,
                          Responder responder) {
  spawn_detached([app = app.shared_from_this(), command, name = std::move(name), args = std::move(args),
                  responder = std::move(responder)]() mutable {
    answer_outcome(responder, run_job_body(*app, command, name, args));
  });
}

}  // namespace vostal
