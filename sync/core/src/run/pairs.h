// Folder pairs during a run: their sessions follow the settings, their reports
// join the pass's report, their progress lines become statuses.
#pragma once

#include <string>
#include <string_view>

#include "engine/report.h"
#include "lib/config.h"
#include "run/run_context.h"
#include "run/status.h"

namespace vostal {

// Re-reads config.json (keeping the settings in force when it cannot be read),
// keeps the pair sessions that still match a pair by id, local folder and drive
// place, drops the rest, then opens sessions for the pairs without one. Gives
// the settings the pass uses.
Config refresh_sessions(RunContext& context);

// A pair's entry path as the drive names it: "there/path", or "there" for an empty path.
std::string pair_entry_path(std::string_view there, std::string_view path);

// Adds a pair's finished report to the pass's report.
void merge_pair_report(Report& pass, const Report& pair, std::string_view there);

// The sync folder's progress callback: every line becomes a Syncing status.
void send_progress_status(const StatusSink& sink, std::string_view line);

// "Sending x" / "Fetching x" of a pair as "Sending there/x"; other lines unchanged.
std::string pair_progress_line(std::string_view line, std::string_view there);

// A pair's progress callback: the line with the pair's place, as a Syncing status.
void prefix_pair_progress(const StatusSink& sink, std::string_view there, std::string_view line);

}  // namespace vostal
