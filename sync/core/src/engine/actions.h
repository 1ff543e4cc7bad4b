// Carrying out one planned action of a folder's turn, and settling the failure of one.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/plan.h"
#include "engine/report.h"
#include "ground/error.h"

namespace vostal {

struct Session;

// Takes one line of text for the user; called only on the turn's thread.
using Progress = std::function<void(const std::string& line)>;

// Carries out the item, counts it in the report and settles its failure through record_problem.
// Gives an error only when the folder's turn must end. A local file is touched only while it is
// still what the plan saw; otherwise the report's `again` is set and the item waits.
// The item's disk work goes through the Session's file system, its dates come from its clock.
Result<void> apply_item(Session& session, const PlanItem& item, Report& report, const Progress& progress);

// Carries out RecordBase items as apply_item does one by one, their rows written in a few
// transactions rather than one each. Gives an error only when the folder's turn must end.
Result<void> apply_records(Session& session, std::span<const PlanItem* const> items, Report& report);

// The same for the plan's compact records from `first` up to `last`.
Result<void> apply_records(Session& session, const PlanRecords& records, std::size_t first, std::size_t last,
                           Report& report);

// Server and Io failures become a problem of the path and the turn goes on; Full marks the
// report full; every other kind is handed back to end the turn.
Result<void> record_problem(std::string_view path, SyncError error, Report& report);

}  // namespace vostal
