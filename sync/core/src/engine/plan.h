// A folder's plan for one turn: the actions it will carry out, the removals held
// for the user's answer, the paths that cannot be synced and the counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ground/error.h"
#include "scan/local_scan.h"

namespace vostal {

struct Session;

// The numbers are stable: reports and the first-plan counts use them.
enum class PlanKind : std::uint8_t {
  RecordBase = 0,
  UpdateBase = 1,
  Fetch = 2,
  Send = 3,
  KeepBoth = 4,
  RemoveThere = 5,
  RemoveHere = 6,
  MoveHere = 7,
  MoveThere = 8,
  Forget = 9,
  KeepThereOnly = 10,
};

struct PlanItem {
  PlanKind kind = PlanKind::RecordBase;
  // Send: the drive's sha at the path ("" when the drive has no file there);
  // MoveHere, MoveThere: the new path. Absent for every other kind.
  std::optional<std::string> param;
  std::string path;                // for moves, the old path
  std::optional<LocalFact> local;  // the local file as the scan saw it
  std::optional<std::string> sha;  // the local content hash, where the plan has one
};

// A plain file in step that is to become a placeholder marked in sync.
struct MarkEntry {
  std::string path;
  std::string id;
  std::string sha;

  bool operator==(const MarkEntry&) const = default;
};

// What the plan's scan found of the folders here, kept for the folder step at the end of
// the turn so that it need not walk the folder again.
struct ScannedFolders {
  std::unordered_set<std::string> folders;
  std::vector<std::string> untouchable;  // the scan's, in walk order
};

struct Plan {
  std::vector<PlanItem> items;
  std::vector<std::string> held;                         // removed here; the drive's removal waits for an answer
  std::vector<std::string> held_in;                      // removed in the drive; the removal here waits
  std::vector<std::pair<std::string, std::string>> odd;  // (path, note)
  std::vector<std::string> to_hydrate;
  std::vector<std::string> to_dehydrate;
  std::vector<std::string> pin_reset;
  std::vector<MarkEntry> to_mark;
  std::uint64_t same = 0;
  std::uint64_t big = 0;
  bool again = false;
  bool clear_answer = false;
  ScannedFolders scanned;
};

// Files at most this many are marked as placeholders per plan.
inline constexpr std::size_t to_mark_cap = 300;

// Position of a kind in the order actions are carried out: moves first, removals last.
int kind_rank(PlanKind kind);

// Stable sort by kind_rank: equal ranks keep the order they were planned in.
void sort_plan_items(std::vector<PlanItem>& items);

// Brings the drive listing up to date, scans the folder and compares base, drive
// and disk, on the Session's file system and clock. Writes nothing but the listing
// and, when stale, removes meta "answer".
Result<Plan> make_plan(Session& session);

}  // namespace vostal
