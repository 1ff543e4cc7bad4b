// Pair sessions, merged reports and progress statuses.
#include "run/pairs.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "ground/error.h"
#include "lib/paths.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Identity of a pair session: id, local folder and drive place. `backup` is not part of it.
bool same_pair(const Pair& a, const Pair& b) {
  // The local folders are compared through same_folder rather than with ==, while id and drive
  // place must match exactly.
  return a.id == b.id && a.there == b.there && same_folder(a.local, b.local);
}

bool session_serves(const Session& session, const Pair& pair) {
  // A session whose config carries no pair never serves any pair.
  return session.config.pair && same_pair(*session.config.pair, pair);
}

bool pair_wanted(const Session& session, const Config& config) {
  // A session stays only while some pair in the new settings still matches it; an empty folders
  // list drops every pair session.
  return std::ranges::any_of(config.folders, [&](const Pair& pair) { return session_serves(session, pair); });
}

bool pair_has_session(const std::vector<Session>& pairs, const Pair& pair) {
  return std::ranges::any_of(pairs, [&](const Session& session) { return session_serves(session, pair); });
}

Config settings_for_pass(const Session& main) {
  // Settings come from the main session's app folder only, so the pair sessions' own configs play
  // no part in which pairs exist.
  auto loaded = load_config(main.config.app_folder());
  if (!loaded) return main.config;  // an unreadable file leaves the settings in force
  return std::move(*loaded);
}

// Releasing first frees the lock files that a replacement session needs.
void drop_unwanted_pairs(std::vector<Session>& pairs, const Config& config) {
  // Builds a new vector instead of erasing in place: each unwanted session is handed to
  // drop_session by move, and the kept ones keep their order.
  std::vector<Session> kept;
  kept.reserve(pairs.size());
  for (Session& session : pairs) {
    if (pair_wanted(session, config)) {
      kept.push_back(std::move(session));
    } else {
      drop_session(std::move(session));
    }
  }
  // The moved-from sessions left in `pairs` are discarded here, so the list holds only live
  // sessions.
  pairs = std::move(kept);
}

void open_missing_pairs(RunContext& context, const Config& config) {
  for (const Pair& pair : config.folders) {
    // Pairs already served are skipped, and each new session is pushed before the next pair is
    // checked, so a pair listed twice with the same identity gets one session.
    if (pair_has_session(context.pairs, pair)) continue;
    // A pair works on the same disk and clock as the sync folder.
    auto opened = open_session(pair_config(config, pair), *context.session.disk, *context.session.clock);
    if (!opened) {
      // A pair that cannot open is recorded under its drive place and skipped; the other pairs
      // still open, and the list was cleared just before, so it holds only this pass's opening
      // failures.
      context.pair_problems.emplace_back(pair.there, sync_error_text(opened.error()));
      continue;
    }
    // A pair never has files on demand.
    opened->on_demand = files_on_demand_off();
    // One speed limit covers every folder.
    opened->api.up = context.session.api.up;
    // The limits are copied only when a pair session opens; sessions kept from an earlier pass are
    // not touched here.
    opened->api.down = context.session.api.down;
    context.pairs.push_back(std::move(*opened));
  }
}

void append_rewritten(std::vector<PathNote>& into, const std::vector<PathNote>& from, std::string_view there) {
  // Each note's path gets the pair's place in front, e.g. "a/b.txt" under "Docs" becomes
  // "Docs/a/b.txt".
  for (const auto& [path, text] : from) into.emplace_back(pair_entry_path(there, path), text);
}

}  // namespace

// Dropping comes before opening so that released lock files are free for replacements; the
// returned settings are those used for the matching, even when the file could not be read.
Config refresh_sessions(RunContext& context) {
  Config config = settings_for_pass(context.session);
  drop_unwanted_pairs(context.pairs, config);
  context.pair_problems.clear();
  open_missing_pairs(context, config);
  return config;
}

std::string pair_entry_path(std::string_view there, std::string_view path) {
  // With there "Docs": path "" gives "Docs", path "x/y" gives "Docs/x/y".
  if (path.empty()) return std::string(there);
  std::string out(there);
  out += '/';
  out += path;
  return out;
}

void merge_pair_report(Report& pass, const Report& pair, std::string_view there) {
  // Counts are summed; path notes are appended with the pair's place in front; again and full stay
  // true once either report sets them.
  pass.sent += pair.sent;
  pass.fetched += pair.fetched;
  pass.moved += pair.moved;
  pass.kept_both += pair.kept_both;
  pass.removed_here += pair.removed_here;
  pass.removed_there += pair.removed_there;
  pass.cleared += pair.cleared;
  pass.same += pair.same;
  pass.held += pair.held;
  pass.held_in += pair.held_in;
  pass.big += pair.big;
  pass.placed += pair.placed;
  pass.freed += pair.freed;
  append_rewritten(pass.odd, pair.odd, there);
  append_rewritten(pass.problems, pair.problems, there);
  pass.again = pass.again || pair.again;
  pass.full = pass.full || pair.full;
}

void send_progress_status(const StatusSink& sink, std::string_view line) {
  sink(new_status(StatusState::Syncing, line));
}

std::string pair_progress_line(std::string_view line, std::string_view there) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::string(line);
  const std::string_view word = line.substr(0, space);
  // Only these two leading words are rewritten: "Sending a.txt" under "Docs" becomes "Sending
  // Docs/a.txt", while "Up to date" and a line without a space come back unchanged.
  if (word != "Sending" && word != "Fetching") return std::string(line);
  std::string out(word);
  out += ' ';
  out += there;
  out += '/';
  out += line.substr(space + 1);
  return out;
}

void prefix_pair_progress(const StatusSink& sink, std::string_view there, std::string_view line) {
  send_progress_status(sink, pair_progress_line(line, there));
}

}  // namespace vostal
