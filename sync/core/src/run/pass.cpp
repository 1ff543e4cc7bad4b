// The steps of one pass, in the order the run loop takes them.
#include "run/pass.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/sync_once.h"
#include "lib/shown_texts.h"
#include "run/pairs.h"

namespace vostal {

namespace {

// Seconds as a clock duration, held well inside what the clock can count.
Clock::Duration capped_seconds(std::uint64_t seconds) {
  // A hundred years of seconds; any larger count, including the uint64 maximum that every_seconds
  // gives on overflow, is cut to this before the cast to int64 and the addition to now in
  // plan_next_due.
  constexpr std::uint64_t kLongest = 100ull * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

std::string pair_there(const Session& session) {
  // A session without a pair config gives an empty place.
  return session.config.pair ? session.config.pair->there : std::string();
}

void add_on_demand_problem(const Session& session, Report& report) {
  // on_demand is dereferenced without a check, so the session must carry one; a problem, when
  // present, is listed under "Files on demand".
  if (auto problem = session.on_demand->problem()) report.problems.emplace_back("Files on demand", *problem);
}

void add_pair_problems(const RunContext& context, Report& report) {
  // Opening failures recorded by refresh_sessions come after the turns' own problems.
  for (const PathNote& problem : context.pair_problems) report.problems.push_back(problem);
}

// Only these two kinds stop the remaining pair turns; any other error stays with its pair.
bool ends_the_pass(const SyncError& error) { return error.is(ErrorKind::Offline) || error.is(ErrorKind::SignedOut); }

// Under "every" the next pass is planned now, whatever the pass's outcome said.
void plan_next_due(RunState& state, const Config& config, std::uint64_t every) {
  // Cleared first so that a mode other than "every" leaves no plan from an earlier pass.
  state.next_due.reset();
  if (config.when.mode == "every") state.next_due = state.clock().now() + capped_seconds(every);
}

Clock::Duration until_next_due(const RunState& state, Clock::Duration timeout) {
  if (!state.next_due) return timeout;
  // A due time already past gives zero rather than a negative duration; e.g. timeout 60 s with 20
  // s left gives 20 s.
  const Clock::Duration left = std::max(*state.next_due - state.clock().now(), Clock::Duration::zero());
  return std::min(timeout, left);
}

}  // namespace

// Every status the loop sends itself goes through here, so last_sent matches what the sink last
// got; announce_wait compares against it.
void send_own_status(RunState& state, const Status& status) {
  state.sink(status);
  state.last_sent = sent_status_of(status);
}

void keep_watchers(RunState& state) {
  std::vector<std::filesystem::path> wanted{state.ctx().session.config.root};
  for (const Session& pair : state.ctx().pairs) wanted.push_back(pair.config.root);
  keep_folder_watchers(state.watchers, wanted, state.sender, state.options.add_watch);
  // One entry without a complete watcher is enough for the unwatched wait to apply.
  state.max_wait = some_folder_unwatched(state.watchers) ? longest_wait_unwatched : longest_wait_watched;
}

std::optional<PlannedWait> wait_before_pass(const RunState& state) {
  // The power wait comes first: when both apply, only it is announced.
  if (auto power = power_wait(*state.config, state.options.power_query)) return power;
  return schedule_wait(*state.config, state.next_due, state.clock());
}

Clock::Duration announce_wait(RunState& state, const PlannedWait& wait) {
  // The duration is given back whether or not the status went out, so a held-back repeat still
  // waits the full time.
  if (!wait_status_suppressed(wait.wait, state.last_sent)) send_own_status(state, waiting_status(wait.wait));
  return wait.duration;
}

Result<Report> sync_folder_turn(RunState& state) {
  const StatusSink& sink = state.sink;
  return sync_once(state.ctx().session, [&sink](const std::string& line) { send_progress_status(sink, line); });
}

std::optional<SyncError> pair_turns(RunState& state, Report& report) {
  const StatusSink& sink = state.sink;
  for (Session& pair : state.ctx().pairs) {
    const std::string there = pair_there(pair);
    // `there` lives through the whole sync_once call, so the callback may hold it by reference.
    auto turn = sync_once(pair, [&](const std::string& line) { prefix_pair_progress(sink, there, line); });
    if (turn) {
      merge_pair_report(report, *turn, there);
    } else if (ends_the_pass(turn.error())) {
      // Returns at the first such error; later pairs get no turn, and the caller drops the report
      // built so far.
      return std::move(turn.error());
    } else {
      report.problems.emplace_back(there, sync_error_text(turn.error()));
    }
  }
  return std::nullopt;
}

void publish_cursor(RunState& state) {
  auto cursor = state.ctx().session.db.cursor_get();
  // An error and a missing cursor both publish -1, which the remote watcher treats as having no
  // feed position.
  state.cursor_cell->store(cursor && *cursor ? **cursor : -1);
}

Clock::Duration finish_pass(RunState& state, Report report) {
  const Config& config = *state.config;
  // Worked out before the report is moved into the status below.
  const Clock::Duration timeout = finished_pass_timeout(report, state.max_wait);
  const std::uint64_t every = every_seconds(config.when, sync_minute());
  Status status = finished_pass_status(std::move(report));
  status.wait = finished_pass_wait(config.when, unix_now(state.clock()), every);
  plan_next_due(state, config, every);
  send_own_status(state, status);
  // A finished pass puts the Offline backoff back to its first step.
  state.backoff = backoff_first;
  return until_next_due(state, timeout);
}

Clock::Duration fail_pass(RunState& state, const SyncError& error) {
  FailedPass failed = failed_pass(error, state.backoff);
  send_own_status(state, failed.status);
  // Only an Offline failure changes the backoff; the others give it back as it was.
  state.backoff = failed.backoff_after;
  return failed.timeout;
}

void keep_drive_folder_sums(RunState& state) { (void)state.ctx().session.db.keep_folder_sums(); }

namespace {

// Every folder's turn, then the status the pass ends with.
Clock::Duration sync_every_folder(RunState& state) {
  send_own_status(state, new_status(StatusState::Syncing, shown::looking));
  Session& session = state.ctx().session;
  session.on_demand->connect(session);
  // A folder mounted just now is worked on underneath from here on, and watched there: a
  // watcher of its own path would walk each new folder through the mount.
  keep_watchers(state);
  auto report = sync_folder_turn(state);
  // A failed sync folder turn ends the pass before any pair's turn.
  if (!report) return fail_pass(state, report.error());
  // A turn that switched files on demand off leaves nothing for the sync root to serve.
  if (session.reverted) session.on_demand->disconnect(session);
  add_on_demand_problem(session, *report);
  if (auto failed = pair_turns(state, *report)) return fail_pass(state, *failed);
  add_pair_problems(state.ctx(), *report);
  // Published only once every turn succeeded; a failed pass leaves the watcher with the previous
  // value.
  publish_cursor(state);
  return finish_pass(state, std::move(*report));
}

}  // namespace

Clock::Duration run_pass(RunState& state) {
  // Settings and pair sessions are refreshed at the start of each pass, even one that then only
  // waits.
  state.config = refresh_sessions(state.ctx());
  keep_watchers(state);
  // force, set by SyncNow or Resume in the command waits, skips both the power and the schedule
  // wait.
  if (!state.force) {
    if (auto wait = wait_before_pass(state)) return announce_wait(state, *wait);
  }
  const Clock::Duration timeout = sync_every_folder(state);
  // Runs after sync_every_folder has sent its status, after a failed pass too.
  keep_drive_folder_sums(state);
  return timeout;
}

}  // namespace vostal
