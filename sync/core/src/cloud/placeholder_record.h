// The record that makes a file or folder a placeholder: one extended attribute holding the
// in-sync mark with the file's fingerprint, the pin state, the byte ranges on the disk and
// the identity bytes the provider gave it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ground/error.h"

namespace vostal::cloud {

inline constexpr const char* kRecordAttribute = "user.vostal.placeholder";
inline constexpr std::size_t kMaxIdentityBytes = 4096;

enum class PinState : std::uint8_t { Unspecified = 0, Pinned = 1, Unpinned = 2 };

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return offset + length; }
  bool operator==(const ByteRange&) const = default;
};

// What the file looked like when it was marked in sync: any write or `touch` changes it.
struct FileFingerprint {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileFingerprint&) const = default;
};

FileFingerprint fingerprint_of(const struct stat& st);

struct PlaceholderRecord {
  bool in_sync_mark = false;
  // A program wrote where the content was missing while nothing watched: the layer cannot tell
  // its bytes from a piece of its own that a kill cut short, so the file, once whole, is kept as
  // a copy beside the drive's version rather than sent over it. Marking in sync ends it.
  bool keep_as_copy = false;
  PinState pin = PinState::Unspecified;
  FileFingerprint fingerprint;
  // Sorted, disjoint and never touching: the content that is on the disk.
  std::vector<ByteRange> on_disk;
  std::string identity;

  // Marked in sync, and the file is still the one that was marked.
  bool in_sync(const struct stat& st) const { return in_sync_mark && fingerprint == fingerprint_of(st); }
  void mark_in_sync(const struct stat& st) {
    in_sync_mark = true;
    keep_as_copy = false;
    fingerprint = fingerprint_of(st);
  }
  bool covers(std::uint64_t offset, std::uint64_t length) const;
  bool fully_on_disk(std::uint64_t size) const { return covers(0, size); }
  void add_on_disk(std::uint64_t offset, std::uint64_t length);
  // The parts of [offset, offset + length) that are not on the disk, in order.
  std::vector<ByteRange> missing(std::uint64_t offset, std::uint64_t length) const;
};

std::string encode_record(const PlaceholderRecord& record);
Result<PlaceholderRecord> decode_record(std::string_view bytes);

// Fails for identity bytes longer than a record may carry; callers check before changing anything.
Result<void> require_identity_size(std::string_view identity);

// The records' lock. Held across every read-change-write of a record and every change of a
// placeholder's permission bits, so that a transfer, a pin change and a grant in the same process
// cannot undo each other. It is held for one file (lock_record_of), which only what concerns
// that file waits for, or for every file at once (lock_records), which waits for every hold of
// one file and which those wait for. The same thread may take it again while it holds it for
// every file, or for the same file (or one that shares its lock); a thread that holds it for one
// file takes it for no other, nor for every file.
class RecordsHold {
 public:
  RecordsHold() = default;
  RecordsHold(RecordsHold&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  RecordsHold& operator=(RecordsHold&&) = delete;
  RecordsHold(const RecordsHold&) = delete;
  RecordsHold& operator=(const RecordsHold&) = delete;
  ~RecordsHold();

 private:
  friend RecordsHold lock_records();
  friend RecordsHold lock_record_of(dev_t dev, ino_t ino);
  explicit RecordsHold(bool held) : held_(held) {}
  bool held_ = false;
};

// Every file's records at once.
[[nodiscard]] RecordsHold lock_records();

// The records of the file with this device and inode, and of no other: different files' holds
// run at once, two of the same file one after the other.
[[nodiscard]] RecordsHold lock_record_of(dev_t dev, ino_t ino);

// This thread's hold of the records' lock: 0 while it holds none, and a number of its own for
// each hold from its first taking to its last letting go. What the thread read under one hold
// of the file's records stands until it lets go, as far as this process is concerned.
std::uint64_t records_hold();

// Whether this thread's hold covers the file with this device and inode.
bool records_hold_covers(dev_t dev, ino_t ino);

}  // namespace vostal::cloud
