// The working state of one plan (the three sides keyed by path, the hashes made,
// the names taken here, the removals waiting for the hold) and the per-path helpers
// the comparison, the move search and the hold share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/names.h"
#include "engine/on_demand_folder.h"
#include "engine/plan.h"
#include "lib/config.h"
#include "lib/remote_entry.h"
#include "lib/state_db.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "scan/local_scan.h"

namespace vostal {

// Hash and equality of rows by their own path, looked up by any path text: a row
// kept this way holds its path once, where a map would hold a second copy as key.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>{}(path); }
  std::size_t operator()(const BaseEntry& row) const noexcept { return (*this)(std::string_view(row.path)); }
  std::size_t operator()(const RemoteEntry& row) const noexcept { return (*this)(std::string_view(row.path)); }
};
struct PathEqual {
  using is_transparent = void;
  static std::string_view path_of(std::string_view path) { return path; }
  static std::string_view path_of(const BaseEntry& row) { return row.path; }
  static std::string_view path_of(const RemoteEntry& row) { return row.path; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return path_of(a) == path_of(b);
  }
};
using BaseRows = std::unordered_set<BaseEntry, PathHash, PathEqual>;
using RemoteRows = std::unordered_set<RemoteEntry, PathHash, PathEqual>;

// Everything a plan is made from, read before the comparison starts.
struct PlanInputs {
  std::filesystem::path root;
  Config config;
  bool fold = false;
  bool on_demand_active = false;  // the sync root is connected and the setting is on
  // What the placeholders of the folder hold; only files on demand have any.
  std::shared_ptr<const OnDemandFolder> on_demand = files_on_demand_off();
  BaseRows base;
  RemoteRows remote;
  ScanResult scan;
  std::optional<std::string> answer;  // meta "answer" as stored
};

// A plan and whether the stored answer has gone stale and is to be removed now.
struct PlanOutcome {
  Plan plan;
  bool delete_answer = false;
};

// The outcome of reading a local file's content.
struct LocalSha {
  std::optional<std::string> sha;  // none: the file vanished or changed while read
  bool failed = false;             // it could not be read for another reason
};

struct PlanWork {
  PlanWork(PlanInputs inputs, FileSystem& disk, const Clock& clock);

  // Inputs that stay as they are.
  std::filesystem::path root;
  Config config;
  bool fold;
  bool on_demand_active;
  std::shared_ptr<const OnDemandFolder> on_demand;
  bool backup;  // a backup pair: nothing is ever fetched, removed or moved here
  std::optional<std::string> answer;
  ScanResult scan;
  FileSystem& disk;
  const Clock& clock;

  // The three sides keyed by path; the move search re-keys entries of moved files.
  BaseRows base;
  RemoteRows remote;
  std::unordered_map<std::string, LocalFact> local;
  std::unordered_map<std::string, std::string> hashed;
  std::unordered_set<std::string> untouchable_set;
  CaseMap taken_files;
  CaseMap taken_folders;

  std::vector<std::string> gone_here;  // removed here, the drive still has the base content
  std::vector<PlanItem> gone_there;    // RemoveHere items
  std::size_t base_rows;               // rows of table base; moves do not change it
  Plan plan;

  // The side's entry at a path, or null.
  const BaseEntry* base_at(std::string_view path) const;
  const RemoteEntry* remote_at(std::string_view path) const;
  const LocalFact* local_at(const std::string& path) const;

  // Per-path helpers.
  bool is_untouchable(std::string_view path) const;
  bool skipped(std::string_view path) const;
  bool rules_match_file(std::string_view path) const;
  // Size limit in bytes; 0 when there is none. Saturates rather than wrapping.
  std::uint64_t size_limit() const;
  bool over_size_limit(std::uint64_t size) const;
  // Settled for planning: two seconds old, or so far ahead of the clock that
  // waiting for it would never end.
  bool time_settled(std::uint64_t unix_nanos) const;
  bool parent_settled(std::string_view path) const;
  LocalSha local_sha(const LocalFact& l) const;
  std::optional<std::string> plan_local_hash(const std::string& path, const LocalFact& l);
  void plan_fetch(const std::string& path, const LocalFact* l);
  void note(const std::string& path, std::string text);
};

// B and L exist, L is unchanged against B, and R has B's content.
bool in_step(const BaseEntry* b, const LocalFact* l, const RemoteEntry* r);
// L has the size and mtime recorded in B.
bool local_unchanged_against(const BaseEntry& b, const LocalFact& l);
// R exists, has a sha, and that sha is B's.
bool remote_agrees(const BaseEntry& b, const RemoteEntry* r);

// A time further ahead of the clock than this counts as settled.
inline constexpr std::int64_t future_settle_nanos = 60'000'000'000;

// The notes the plan writes into odd.
inline constexpr std::string_view note_unreadable = "This file can't be read.";
inline constexpr std::string_view note_stays_there =
    "This folder is set to stay in vostal only. Turn it on again in Folders on this computer to sync this.";
inline constexpr std::string_view note_occupied = "Something here already has this name.";

// What stands here at a relative path and on the way to it.
enum class LocalPlace : std::uint8_t {
  Free,      // nothing at the path, and every folder on the way is a real folder or missing
  NewFile,   // a plain file at the path
  Folder,    // a real folder at the path
  Occupied,  // a link or special file at the path, or something other than a folder in place of one on the way
};
LocalPlace local_place_state(FileSystem& disk, const std::filesystem::path& root, std::string_view path);

// Compares base, drive and disk once the listing is current and the folder scanned:
// moves, the per-path comparison, the removal hold and the final order.
PlanOutcome plan_from_sides(PlanInputs inputs, FileSystem& disk, const Clock& clock);

}  // namespace vostal
