// What the layer knows of a placeholder whose file has no permission bits (its record and its
// own mode), kept in a table of the layer's own beside the sync-root registry, so that reading
// them never needs access to the file itself.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "ground/error.h"
#include "platform/cloud/placeholder_record.h"

namespace vostal::cloud {

struct LayerFacts {
  PlaceholderRecord record;
  // The file's own permission bits, while it has none underneath.
  std::optional<mode_t> own_mode;
  // The file no longer has the size and time the facts were kept with: a program changed it
  // while nothing watched.
  bool changed = false;
};

// Keeps the facts of the file with this status, replacing what was kept for it before. The
// status is the one the file keeps while it has no permission bits: its size and time.
Result<void> keep_facts(const struct stat& st, const LayerFacts& facts);

// The facts kept for the file, none when nothing is kept for it. Content the facts call on the
// disk is believed only while the file still has the size and time they were kept with: a file
// changed behind the layer's back has none of its content taken as on the disk.
Result<std::optional<LayerFacts>> facts_of(const struct stat& st);

// The same, but with the record as it was kept, whether or not the file changed since.
Result<std::optional<LayerFacts>> facts_as_kept(const struct stat& st);

Result<void> forget_facts(const struct stat& st);

// The row of a file as this thread last read or wrote it, to be carried to a later hold of the
// same file's records (a fetch reads the row before its download and needs it again to write
// what came): no hold covers the time between, so the row is taken again only while nothing has
// written a row of the file's stripe of the table since.
struct CarriedRow {
  std::uint64_t connection = 0;  // 0: nothing carried
  std::uint64_t version = 0;     // of the stripe, when the row was read or written
  dev_t dev = 0;
  ino_t ino = 0;
  bool present = false;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::optional<mode_t> own_mode;
  PlaceholderRecord record;
};

// What this thread knows of the file's row now, for carry_row later; nothing when it knows
// nothing of it.
CarriedRow row_to_carry(const struct stat& st);

// With the file's records held: facts_of and facts_as_kept take the carried row, instead of
// reading the table again, while this hold lasts, when no row of the file's stripe was written
// since it was read. Whether it was taken.
bool carry_row(const CarriedRow& row);

// Closes this process's connection to the table; the next use opens it again. For a process
// about to fork a child that uses the layer: a connection never crosses a fork.
void release_facts_connection();

}  // namespace vostal::cloud
