// The hand-off of the page's long commands to a thread of their own.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/responder.h"

namespace vostal {

// Runs the command's body on a new detached thread, which answers the call when the body ends.
// These jobs are few and user-started, and one may wait 600 s for a browser or hold a folder
// picker open, so each gets its own thread rather than a slot in a fixed pool. A body that
// throws is answered with "the background job stopped unexpectedly: <what>". A thread that
// cannot be started ends the process.
void start_background_job(App& app, const Command& command, nlohmann::json args, Responder responder);

// The body's outcome, or the refusal of a body that threw.
CommandOutcome run_job_body(App& app, const Command& command, const nlohmann::json& args);

}  // namespace vostal
