// Where a placeholder's record is kept and read: on the file while it has its permission bits, in
// the layer's facts while it has none, with the file's own mode kept in step as it changes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/placeholder_record.h"
#include "ground/error.h"

namespace vostal::cloud {

// None when the file is no placeholder. A placeholder whose content is not all on the disk and
// which a program changed while nothing watched (its size or time is not the one its facts were
// kept with) reads as settled to what it now holds: only its holes are missing; whatever else it
// holds is on the disk; data where the facts said missing sets keep_as_copy.
Result<std::optional<PlaceholderRecord>> read_record(int fd);
// The same, with the file's status as the caller has just read it.
Result<std::optional<PlaceholderRecord>> read_record(int fd, const struct stat& st);
Result<std::optional<PlaceholderRecord>> read_record(const std::filesystem::path& path, bool follow_links);

// A record as read, and whether it was settled so just now: a caller that changes the file keeps
// the settled record (write_record), so that it stands however the file changes next.
struct RecordAsRead {
  std::optional<PlaceholderRecord> record;
  bool settled = false;
  // When settled: the record as the facts kept it, for a caller that saw the change itself.
  std::optional<PlaceholderRecord> kept = {};
};
Result<RecordAsRead> read_record_as_found(const std::filesystem::path& path);
Result<RecordAsRead> read_record_as_found(int fd);
// The record of the file at `path` (which may be a /proc/self/fd name), whose status the caller
// has just read.
Result<RecordAsRead> read_record_as_found(const std::filesystem::path& path, const struct stat& st);

// The record of a placeholder whose content was not all on the disk (`kept`), settled to a file
// of `size` bytes that holds data in `data` (sorted ranges, as the file system reports them, in
// blocks of `block` bytes).
PlaceholderRecord settle_unwatched_change(const PlaceholderRecord& kept, std::uint64_t size,
                                          const std::vector<ByteRange>& data, std::uint64_t block);
// What a program wrote into a placeholder whose content was not all on the disk (`kept`), changed
// while nothing watched, from what the file system reports as data (`data`). A file system that
// reports all of a file as data, with less room for it on the disk (`allocated` bytes) than its
// size, where the facts said content was missing, keeps no holes: it shows every missing byte as
// written. There a missing block (of `block` bytes) counts as written only where it holds more
// than zeros; else it stays missing, to be fetched, rather than zeros taken for content.
std::vector<ByteRange> written_data(const PlaceholderRecord& kept, std::uint64_t size,
                                    const std::vector<ByteRange>& data, std::uint64_t allocated, std::uint64_t block,
                                    const std::function<bool(const ByteRange&)>& holds_more_than_zeros);
// With the records' lock held. While the file has no permission bits, the record goes to the
// layer's facts; it goes onto the file when the file gets its bits back.
Result<void> write_record(int fd, const PlaceholderRecord& record);
// The same, with the file's status as the caller has just read it.
Result<void> write_record(int fd, const struct stat& st, const PlaceholderRecord& record);
Result<void> remove_record(int fd);

// Brings every placeholder below the folder in step as keep_mode_in_step does: for files whose
// content went missing before their permission bits were kept so, and for files an older build
// left without bits whose facts were kept on the file alone. Runs before the folder is served.
Result<void> keep_modes_in_step_below(const std::filesystem::path& folder);

// A program's chmod: a file whose content is missing keeps no permission bits and takes the
// new ones as its saved mode.
Result<void> change_mode(const std::string& path, mode_t mode);

}  // namespace vostal::cloud
