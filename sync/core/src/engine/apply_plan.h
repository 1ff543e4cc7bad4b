// Carrying out one folder's plan: the actions in their fixed order of groups, the
// transfer phases, the files-on-demand upkeep and the folder step.
#pragma once

#include "engine/actions.h"
#include "engine/plan.h"
#include "engine/report.h"
#include "engine/session.h"
#include "ground/error.h"

namespace vostal {

// Hydrations per turn at most; the rest wait for the next pass.
inline constexpr std::size_t hydrations_per_turn = 200;

// Uses the plan up. Gives the turn's report, or the error that ended the turn (what
// was done before it stays done).
Result<Report> apply_plan(Session& session, Plan plan, const Progress& progress);

}  // namespace vostal
