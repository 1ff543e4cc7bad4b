// Reading and writing placeholder records where they are kept, and the modes kept in step.
#include "cloud/record_store.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_mode.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace {

Result<std::optional<PlaceholderRecord>> decode_read(ssize_t n, const std::string& buf) {
  if (n < 0) {
    // No attribute, or a file system without user attributes: a plain file either way.
    if (errno == ENODATA || errno == ENOTSUP) return std::optional<PlaceholderRecord>{};
    return fail(last_os_error());
  }
  auto record = decode_record(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  if (!record) return fail(record.error());
  return std::optional<PlaceholderRecord>(std::move(*record));
}

constexpr std::size_t kReadBuffer = 64 * 1024;

// The ranges of the file that hold data, up to its size; what lies between are holes, which
// nobody wrote.
Result<std::vector<ByteRange>> data_ranges(int fd, std::uint64_t size) {
  std::vector<ByteRange> data;
  std::uint64_t at = 0;
  while (at < size) {
    const off_t start = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (start < 0) {
      if (errno == ENXIO) break;
      return fail(last_os_error());
    }
    const off_t hole = lseek(fd, start, SEEK_HOLE);
    if (hole < 0) return fail(last_os_error());
    const std::uint64_t end = std::min(static_cast<std::uint64_t>(hole), size);
    if (end <= static_cast<std::uint64_t>(start)) break;
    data.push_back({static_cast<std::uint64_t>(start), end - static_cast<std::uint64_t>(start)});
    at = end;
  }
  return data;
}

// The file's data, found through a descriptor of its own: the one at hand may be a path-only
// one, and a file with no permission bits opens for writing alone.
Result<std::vector<ByteRange>> data_of(const std::string& path, const struct stat& st) {
  UniqueFd fd(open_for_layer(path, (has_no_bits(st) ? O_WRONLY : O_RDONLY) | O_NONBLOCK));
  if (!fd) return fail(last_os_error());
  struct stat now {};
  if (fstat(fd.get(), &now) != 0) return fail(last_os_error());
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return fail(SyncError::io_text("the file was replaced"));
  return data_ranges(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

// Whether the ranges hold all of [0, size): what a file system that keeps no holes reports for
// any file, whatever was written into it.
bool all_data(const std::vector<ByteRange>& data, std::uint64_t size) {
  std::uint64_t at = 0;
  for (const ByteRange& d : data) {
    if (d.offset > at) return false;
    at = std::max(at, d.end());
  }
  return at >= size;
}

// Whether the block holds a byte other than zero; where it cannot be read, it counts as holding
// none.
bool holds_more_than_zeros(int fd, const ByteRange& block) {
  std::string buf(static_cast<std::size_t>(block.length), '\0');
  const ssize_t n = pread(fd, buf.data(), buf.size(), static_cast<off_t>(block.offset));
  if (n <= 0) return false;
  return std::any_of(buf.begin(), buf.begin() + n, [](char c) { return c != 0; });
}

// What a program wrote into the file, from what the file system reports as data: see
// written_data. The blocks are read through a descriptor of the layer's own, only where needed.
std::vector<ByteRange> written_into(const std::string& path, const struct stat& st, const PlaceholderRecord& kept,
                                    const std::vector<ByteRange>& data) {
  UniqueFd fd;
  bool opened = false;
  const auto more_than_zeros = [&](const ByteRange& block) {
    if (!opened) {
      opened = true;
      fd = UniqueFd(open_for_layer(path, O_RDONLY | O_NONBLOCK));
      struct stat now {};
      if (fd && (fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) fd = UniqueFd();
    }
    return fd && holds_more_than_zeros(fd.get(), block);
  };
  return written_data(kept, static_cast<std::uint64_t>(st.st_size), data,
                      static_cast<std::uint64_t>(st.st_blocks) * 512,
                      st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 4096, more_than_zeros);
}

// A file with no permission bits has its record in the layer's facts, for every reader (root
// too, who could read the file's own copy, which lags behind). Facts that cannot be read are an
// error: never "no record", which would take the holes for content. A file with no row of facts
// is taken up from its own attributes on the spot (adopt_facts), with all its content counted as
// missing. A readable file whose own record says content is missing (a grant a kill cut short, or
// its owner forcing it open while vostal was stopped) has newer facts in the table where it has
// any. A file changed since its facts were kept is settled to what it holds now.
template <typename ReadAttribute>
Result<RecordAsRead> record_of(const std::string& path, const struct stat& st, ReadAttribute read_attribute) {
  std::optional<LayerFacts> kept;
  std::optional<PlaceholderRecord> record;
  if (has_no_bits(st)) {
    auto facts = facts_as_kept(facts_file_at(path, st));
    if (!facts) return fail(facts.error());
    if (!*facts) {
      facts = adopt_facts(path, st);
      if (!facts) return fail(facts.error());
      if (!*facts) return RecordAsRead{std::nullopt, false};  // its owner's, no placeholder
    }
    kept = std::move(*facts);
  } else {
    std::string buf(kReadBuffer, '\0');
    const ssize_t n = read_attribute(buf);
    // Bits taken away since the status was read: the caller tries again, or fetches.
    if (n < 0 && errno == EACCES) return fail(SyncError::io(EACCES));
    auto on_file = decode_read(n, buf);
    if (!on_file) return fail(on_file.error());
    record = std::move(*on_file);
    if (!record || !S_ISREG(st.st_mode) || record->fully_on_disk(static_cast<std::uint64_t>(st.st_size)))
      return RecordAsRead{std::move(record), false};
    auto facts = facts_as_kept(facts_file_at(path, st));
    if (!facts) return fail(facts.error());
    if (!*facts) return RecordAsRead{std::move(record), false};
    kept = std::move(*facts);
  }
  if (!kept->changed) return RecordAsRead{std::move(kept->record), false};
  auto data = data_of(path, st);
  if (data) *data = written_into(path, st, kept->record, *data);
  if (!data) {
    // Not to be opened by the layer, so not to be written by it either: none of its content is
    // taken as on the disk, and a fetch fails as it would.
    kept->record.on_disk.clear();
    return RecordAsRead{std::move(kept->record), false};
  }
  return RecordAsRead{settle_unwatched_change(kept->record, static_cast<std::uint64_t>(st.st_size), *data,
                                              static_cast<std::uint64_t>(st.st_blksize)),
                      true, std::move(kept->record)};
}

}  // namespace

PlaceholderRecord settle_unwatched_change(const PlaceholderRecord& kept, std::uint64_t size,
                                          const std::vector<ByteRange>& data, std::uint64_t block) {
  // The drive's file is the one the record was marked in sync with; past it, all is a program's.
  const std::uint64_t drive = kept.in_sync_mark ? std::min(kept.fingerprint.size, size) : size;
  // A program that appended filled the block that holds the drive's end, which the file system
  // reports as data from the block's start: that part of the block is still the drive's.
  const std::uint64_t appended_from = size > drive && block > 0 ? drive / block * block : drive;
  PlaceholderRecord settled = kept;
  settled.on_disk.clear();
  for (const ByteRange& r : kept.on_disk) {
    if (r.offset < size) settled.add_on_disk(r.offset, std::min(r.length, size - r.offset));
  }
  for (const ByteRange& d : data) {
    if (d.offset >= appended_from) break;
    const std::uint64_t length = std::min(d.length, drive - d.offset);
    if (!kept.missing(d.offset, length).empty()) settled.keep_as_copy = true;
    settled.add_on_disk(d.offset, length);
  }
  settled.add_on_disk(drive, size - drive);
  return settled;
}

std::vector<ByteRange> written_data(const PlaceholderRecord& kept, std::uint64_t size,
                                    const std::vector<ByteRange>& data, std::uint64_t allocated, std::uint64_t block,
                                    const std::function<bool(const ByteRange&)>& holds_more_than_zeros) {
  const std::vector<ByteRange> missing = kept.missing(0, size);
  if (missing.empty() || !all_data(data, size) || allocated >= size || block == 0) return data;
  PlaceholderRecord written;
  for (const ByteRange& r : kept.on_disk) {
    if (r.offset < size) written.add_on_disk(r.offset, std::min(r.length, size - r.offset));
  }
  for (const ByteRange& gap : missing) {
    for (std::uint64_t at = gap.offset / block * block; at < gap.end(); at += block) {
      const ByteRange whole{at, std::min(block, size - at)};
      if (!holds_more_than_zeros(whole)) continue;
      const std::uint64_t from = std::max(at, gap.offset);
      written.add_on_disk(from, std::min(whole.end(), gap.end()) - from);
    }
  }
  return written.on_disk;
}

Result<std::optional<PlaceholderRecord>> read_record(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(last_os_error());
  return read_record(fd, st);
}

Result<std::optional<PlaceholderRecord>> read_record(int fd, const struct stat& st) {
  auto read = record_of("/proc/self/fd/" + std::to_string(fd), st,
                        [fd](std::string& buf) { return fgetxattr(fd, kRecordAttribute, buf.data(), buf.size()); });
  if (!read) return fail(read.error());
  return std::move(read->record);
}

Result<std::optional<PlaceholderRecord>> read_record(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return fail(last_os_error());
  auto read = record_of(path.string(), st, [&](std::string& buf) {
    return follow_links ? getxattr(path.c_str(), kRecordAttribute, buf.data(), buf.size())
                        : lgetxattr(path.c_str(), kRecordAttribute, buf.data(), buf.size());
  });
  if (!read) return fail(read.error());
  return std::move(read->record);
}

Result<RecordAsRead> read_record_as_found(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(last_os_error());
  return record_of("/proc/self/fd/" + std::to_string(fd), st,
                   [fd](std::string& buf) { return fgetxattr(fd, kRecordAttribute, buf.data(), buf.size()); });
}

Result<RecordAsRead> read_record_as_found(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fail(last_os_error());
  return read_record_as_found(path, st);
}

Result<RecordAsRead> read_record_as_found(const std::filesystem::path& path, const struct stat& st) {
  return record_of(path.string(), st,
                   [&](std::string& buf) { return getxattr(path.c_str(), kRecordAttribute, buf.data(), buf.size()); });
}

Result<void> write_record(int fd, const PlaceholderRecord& record) {
  if (auto ok = require_identity_size(record.identity); !ok) return ok;
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(last_os_error());
  return write_record(fd, st, record);
}

Result<void> write_record(int fd, const struct stat& st, const PlaceholderRecord& record) {
  if (auto ok = require_identity_size(record.identity); !ok) return ok;
  if (has_no_bits(st)) {
    // The facts hold the record while the file has no bits; it goes onto the file with them.
    auto kept = facts_of(facts_file_at("/proc/self/fd/" + std::to_string(fd), st));
    if (!kept) return fail(kept.error());
    if (!*kept) return fail(SyncError::io(EACCES));
    return keep_mode_in_step(fd, st, &record);
  }
  // Content goes missing: the facts have the record before the bits go, and the file after.
  if (S_ISREG(st.st_mode) && !record.fully_on_disk(static_cast<std::uint64_t>(st.st_size)))
    return keep_mode_in_step(fd, st, &record);
  const std::string bytes = encode_record(record);
  if (fsetxattr(fd, kRecordAttribute, bytes.data(), bytes.size(), 0) != 0) {
    if (errno != EACCES) return fail(last_os_error());
    // A file its owner may read but not write (0444): the write bit for the moment.
    const mode_t now = st.st_mode & 07777;
    if (fchmod(fd, now | S_IWUSR) != 0) return fail(last_os_error());
    const int written = fsetxattr(fd, kRecordAttribute, bytes.data(), bytes.size(), 0);
    const auto error = last_os_error();
    (void)fchmod(fd, now);
    if (written != 0) return fail(error);
  }
  return keep_mode_in_step(fd, &record);
}

Result<void> remove_record(int fd) {
  // The file's own mode first: a plain file is never left without permission bits.
  if (auto mode = keep_mode_in_step(fd, nullptr); !mode) return mode;
  if (fremovexattr(fd, kRecordAttribute) != 0 && errno != ENODATA) return fail(last_os_error());
  return {};
}

Result<void> keep_modes_in_step_below(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (has_no_bits(st)) {
      if (auto adopted = adopt_facts(it->path().string(), st); !adopted) return fail(adopted.error());
      continue;
    }
    const int fd = open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile, or not ours to open
    {
      auto lock = lock_records();
      auto record = read_record(fd);
      if (record && *record) (void)keep_mode_in_step(fd, &**record);
    }
    close(fd);
  }
  if (error) return fail(SyncError::io(error.value()));
  return {};
}

Result<void> change_mode(const std::string& path, mode_t mode) {
  auto lock = lock_records();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fail(last_os_error());
  if (has_no_bits(st)) {
    const FactsFile file = facts_file_at(path, st);
    auto kept = facts_of(file);
    if (!kept) return fail(kept.error());
    if (*kept && (*kept)->own_mode) {
      // The record as read_record settles it: kept with the file's status now, it must already
      // hold what a program changed while nothing watched.
      auto record = read_record(path, true);
      if (!record) return fail(record.error());
      if (!*record) return fail(SyncError::io_text("the file is not a placeholder"));
      return save_own_mode(path, file, std::move(**record), mode, (*kept)->token);
    }
  }
  if (chmod(path.c_str(), mode) != 0) return fail(last_os_error());
  return {};
}

}  // namespace vostal::cloud
