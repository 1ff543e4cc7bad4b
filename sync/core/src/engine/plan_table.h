// The decision tables of the per-path comparison: given the base row, the local
// file and the drive row of one path, what the plan does with it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/plan_sides.h"

namespace vostal {

// The three sides of one path; null where a side has nothing.
struct PathSides {
  const BaseRow* b = nullptr;
  const LocalFile* l = nullptr;
  const RemoteRow* r = nullptr;
};

enum class Verdict : std::uint8_t {
  NeedHash,           // ask again with the local hash
  Nothing,            // no item, no count, no note
  Same,               // in step: counted
  RecordBaseBaseSha,  // RecordBase carrying the base sha
  RecordBaseHash,     // RecordBase carrying the local hash
  UpdateBase,         // UpdateBase carrying the local hash
  Fetch,              // plan_fetch
  SendBaseSha,        // Send, param = the base sha
  SendRemoteSha,      // Send, param = the drive's sha
  SendEmpty,          // Send, param = "" (the drive has no file there)
  KeepBoth,
  RemoveHere,  // joins gone_there for the removal hold
  GoneHere,    // joins gone_here when the parent folder is settled, else again
  Forget,
  KeepThereOnly,
  NoteStaysThere,  // the "stay in vostal only" note
};

// A path inside a folder set to stay in the drive only.
Verdict skipped_table(const PathSides& s);

// A two-way folder. `h` is the local hash, null until the table asked for it.
Verdict two_way_table(const PathSides& s, const std::string* h, bool valid_path);

// A backup pair: never fetches, keeps both, removes or moves here.
Verdict backup_table(const PathSides& s, const std::string* h, bool valid_path);

}  // namespace vostal
