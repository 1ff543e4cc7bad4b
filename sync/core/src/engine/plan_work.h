// The working state of one plan (the three sides by path, the hashes made,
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
#include "engine/plan_sides.h"
#include "engine/untouchable.h"
#include "lib/config.h"
#include "lib/shown_texts.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "scan/local_scan.h"

namespace vostal {

// Content hashes of local files made before the comparison (beside a first listing of the
// drive), by the scan's path number. Each stands for its file only as the scan saw it: it
// was checked against the scan's size and time after the file was read.
struct EarlyHashes {
  std::vector<std::uint32_t> place_by_path;  // PlanRecords::kNoSha where no hash was made
  std::vector<PlanRecords::Sha> shas;        // the plan's records share them

  // Where the hash of the file at the path number is among `shas`, or kNoSha.
  std::uint32_t place(LocalFiles::Index index) const {
    return index < place_by_path.size() ? place_by_path[index] : PlanRecords::kNoSha;
  }
};

// Whether a file of this size is over the settings' limit (none at 0, and saturating rather
// than wrapping): the comparison does not read it.
bool over_size_limit(const Config& config, std::uint64_t size);

// Everything a plan is made from, read before the comparison starts.
struct PlanInputs {
  std::filesystem::path root;
  Config config;
  bool fold = false;
  bool on_demand_active = false;  // the sync root is connected and the setting is on
  // What the placeholders of the folder hold; only files on demand have any.
  std::shared_ptr<const OnDemandFolder> on_demand = files_on_demand_off();
  ScanResult scan;                    // its files have gone into the sides
  PlanSides sides;                    // the scan's files, then the base and drive rows
  std::optional<std::string> answer;  // meta "answer" as stored
  EarlyHashes early;
};

// Takes the scan into the inputs: its files become the local side of the tables the
// base and drive rows are added to next.
void take_scan(PlanInputs& inputs, ScanResult scan);

// A plan and whether the stored answer has gone stale and is to be removed now.
struct PlanOutcome {
  Plan plan;
  bool delete_answer = false;
};

// The outcome of reading a local file's content.
struct LocalSha {
  std::optional<std::string> sha;  // none: the file vanished or changed while read
  bool failed = false;             // it could not be read for another reason
  SyncError failure = {};          // then: why
};

struct PlanWork {
  using Index = PlanSides::Index;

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

  // The three sides by path number; the move search re-keys entries of moved files.
  PlanSides sides;
  std::unordered_map<std::string, std::string> hashed;
  EarlyHashes early;  // local files met unmoved stand as these were hashed; the hashes are the records'
  // Where the local file's hash is among the records' hashes, when made before the plan.
  std::uint32_t early_sha(Index index) const { return early.place(index); }
  UntouchablePaths untouchable;
  CaseMap taken_files;
  CaseMap taken_folders;

  std::vector<std::string> gone_here;  // removed here, the drive still has the base content
  std::vector<PlanItem> gone_there;    // RemoveHere items
  std::size_t base_rows;               // rows of table base; moves do not change it
  Plan plan;

  // The side's entry at a path number (kNone included), or null.
  const BaseRow* base_at(Index index) const { return sides.base(index); }
  const RemoteRow* remote_at(Index index) const { return sides.remote(index); }
  const LocalFile* local_at(Index index) const { return sides.local(index); }
  std::string_view path_of(Index index) const { return sides.path(index); }
  Index find(std::string_view path) const { return sides.find(path); }

  // Whether any path can be untouchable, skipped or matched by a rule: mostly none can,
  // and then no path's text is read to tell.
  bool paths_left_out;

  // Per-path helpers.
  bool is_untouchable(std::string_view path) const;
  bool skipped(std::string_view path) const;
  bool rules_match_file(std::string_view path) const;
  // Size limit in bytes; 0 when there is none. Saturates rather than wrapping.
  bool over_size_limit(std::uint64_t size) const { return vostal::over_size_limit(config, size); }
  // Settled for planning: two seconds old, or so far ahead of the clock that
  // waiting for it would never end.
  bool time_settled(std::uint64_t unix_nanos) const;
  bool parent_settled(std::string_view path) const;
  // The scan saw the file as a placeholder whose content is not on the disk.
  bool dehydrated(std::string_view path) const;
  // Reads the content of the local file at the path number.
  LocalSha local_sha(Index index) const;
  std::optional<std::string> plan_local_hash(Index index);
  void plan_fetch(Index index);
  void note(std::string_view path, std::string text);
};

// B and L exist, L is unchanged against B, and R has B's content.
bool in_step(const BaseRow* b, const LocalFile* l, const RemoteRow* r);

// A time further ahead of the clock than this counts as settled.
inline constexpr std::int64_t future_settle_nanos = 60'000'000'000;

// The notes the plan writes into odd.
inline constexpr std::string_view note_unreadable = shown::file_unreadable;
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
