// A folder's plan for one turn: the actions it will carry out, the removals held
// for the user's answer, the paths that cannot be synced and the counters.
#pragma once

#include <array>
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
  // The local content hash, where the plan has one; for a MoveThere of a file whose content is
  // not on the disk, the drive's content that the move expects.
  std::optional<std::string> sha;
};

// The RecordBase items of local files whose content the plan hashed, kept compactly: per
// record its path number in the scan's table (kept here with it), where its hash is among
// the plan's hashes (each as its 32 bytes) and its place among the plan's other items. A
// first turn over a folder already in step has one for every file.
class PlanRecords {
 public:
  using Index = LocalFiles::Index;
  using Sha = std::array<unsigned char, 32>;
  static constexpr std::uint32_t kNoSha = UINT32_MAX;
  struct Record {
    Index path;
    std::uint32_t before;  // the number of the item it comes before in Plan::items
    std::uint32_t sha;     // its place among the hashes
  };

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const Record& operator[](std::size_t i) const { return records_[i]; }
  void reserve(std::size_t n) { records_.reserve(n); }

  // Hashes made before the plan, which its records share.
  void set_shas(std::vector<Sha> shas) { shas_ = std::move(shas); }
  const Sha& sha(std::uint32_t place) const { return shas_[place]; }
  // Keeps a hash of 64 lowercase hexadecimal digits, as the plan's own hashes are, and gives
  // its place; kNoSha for any other text.
  std::uint32_t keep_sha(std::string_view text);
  void add(Index path, std::uint32_t sha, std::uint32_t before) { records_.push_back({path, before, sha}); }
  // Keeps the hash and adds the record; false, and nothing kept, when keep_sha would not take it.
  bool add(Index path, std::string_view sha, std::uint32_t before);
  // Places every record anew: before(old place) gives its new one.
  template <class Before>
  void replace(Before before) {
    for (Record& r : records_) r.before = before(r.before);
  }

  // The scan's table the path numbers are in.
  void set_files(LocalFiles files) { files_ = std::move(files); }

  std::string_view path(std::size_t i) const { return files_.path(records_[i].path); }
  LocalFact fact(std::size_t i) const { return files_.fact(records_[i].path); }
  const LocalFile* file(std::size_t i) const { return files_.file(records_[i].path); }
  // The record's hash as 64 lowercase hexadecimal digits, written into the 64 chars at `out`.
  void sha_text(std::size_t i, char* out) const;
  std::string sha_text(std::size_t i) const;
  // The record as the full item it stands for.
  PlanItem item(std::size_t i) const;

  // Frees the records, the hashes and the table.
  void clear();

 private:
  std::vector<Record> records_;
  std::vector<Sha> shas_;
  LocalFiles files_;
};

// 64 lowercase hexadecimal digits as 32 bytes; false for any other text.
bool sha_from_text(std::string_view text, PlanRecords::Sha& sha);
// The 32 bytes as 64 lowercase hexadecimal digits, written into the 64 chars at `out`.
void sha_to_text(const PlanRecords::Sha& sha, char* out);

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
  PlanRecords records;                                   // RecordBase items too, each with its place among `items`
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

// Every item of the plan in order, the records in their places among the others.
std::vector<PlanItem> all_plan_items(const Plan& plan);

// Position of a kind in the order actions are carried out: moves first, removals last.
int kind_rank(PlanKind kind);

// Stable sort by kind_rank: equal ranks keep the order they were planned in.
void sort_plan_items(std::vector<PlanItem>& items);

// Brings the drive listing up to date, scans the folder and compares base, drive
// and disk, on the Session's file system and clock. Writes nothing but the listing
// and, when stale, removes meta "answer".
Result<Plan> make_plan(Session& session);

}  // namespace vostal
