// What the layer knows of a placeholder whose file has no permission bits (its record and its
// own mode), kept in a table of the layer's own beside the sync-root registry, so that reading
// them never needs access to the file itself.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cloud/placeholder_record.h"
#include "ground/error.h"

namespace vostal::cloud {

// A file as its row of facts is found: its status, where it is (to read what ties it to its
// row), and its birth time where the file system keeps one.
struct FactsFile {
  struct stat st {};
  // "" where only the status is known; a /proc/self/fd name where a descriptor is.
  std::string path = {};
  std::int64_t birth_ns = 0;  // 0: the file system keeps none
};

// The file at `path` (followed where it is a link), whose status the caller has just read.
FactsFile facts_file_at(const std::string& path, const struct stat& st);

struct LayerFacts {
  PlaceholderRecord record;
  // The file's own permission bits, while it has none underneath.
  std::optional<mode_t> own_mode;
  // Kept in the row and in the file's saved mode (saved_mode.h): a file that took the inode of
  // the one the row was kept for carries another, or none.
  std::string token = {};
  // The file no longer has the size and time the facts were kept with: a program changed it
  // while nothing watched.
  bool changed = false;
  // Its content is whole and its own bits are coming back: the row is the file's only while the
  // file still has the owner's write bit alone, the layer's state for that step.
  bool bits_coming_back = false;
};

// Keeps the facts of the file, replacing what was kept for it before. The status is the one the
// file keeps while it has no permission bits: its size and time. With the file's records held.
Result<void> keep_facts(const FactsFile& file, const LayerFacts& facts);

// The facts kept for the file, none when nothing is kept for it. A row is the file's only while
// the file is the one it was kept for: the same birth time, or, where the file system keeps
// none, the same token on the file; a device number of its own is not needed (they change
// between boots on some file systems). A row of a file whose bits were coming back is the file's
// only while the file still has the owner's write bit alone: once they are back, the bits are the
// owner's, whatever the owner makes of them later. Content the facts call on the disk is believed only while the
// file still has the size and time they were kept with: a file changed behind the layer's back
// has none of its content taken as on the disk.
Result<std::optional<LayerFacts>> facts_of(const FactsFile& file);

// The same, but with the record as it was kept, whether or not the file changed since.
Result<std::optional<LayerFacts>> facts_as_kept(const FactsFile& file);

// With the file's records held.
Result<void> forget_facts(const struct stat& st);

// The file with this status lost its last name: its row goes with it, unless this process holds
// it open (what is read through that still needs it; the sweep below drops it later). Takes the
// file's records.
void forget_facts_of_removed(const struct stat& st);

// Drops the rows of files below the folder that are gone (no regular file there has their
// inode any more) and of files that have their own bits back, whole. Runs before the folder is
// served. Where another sync root shares the folder's file system, a row the walk did not see may
// be that root's: it goes only once no walk has seen it for a week.
Result<void> forget_facts_of_gone_files(const std::filesystem::path& folder);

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
  std::string token = {};
  bool bits_coming_back = false;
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
