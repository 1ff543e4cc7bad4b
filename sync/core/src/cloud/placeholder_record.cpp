// Encoding and storage of placeholder records.
#include "cloud/placeholder_record.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace {

// Version 1 layout, little-endian: "VP", version, flags (bit 0: in sync, bit 1: keep as copy), pin,
// size u64, mtime seconds i64, mtime nanoseconds i64, inode u64,
// range count u32 and (offset u64, length u64) each, identity length u16 and its bytes.
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kFixedBytes = 5 + 32 + 4 + 2;

void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct Reader {
  std::string_view in;
  std::size_t at = 0;
  bool ok = true;
  std::uint64_t take(int bytes) {
    if (in.size() - at < static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += bytes;
    return v;
  }
};

SyncError damaged() { return SyncError::io_text("the placeholder's record is damaged"); }

}  // namespace

FileFingerprint fingerprint_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
          static_cast<std::uint64_t>(st.st_ino)};
}

bool PlaceholderRecord::covers(std::uint64_t offset, std::uint64_t length) const {
  return missing(offset, length).empty();
}

void PlaceholderRecord::add_on_disk(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  ByteRange merged{offset, length};
  std::vector<ByteRange> out;
  for (const ByteRange& r : on_disk) {
    if (r.end() < merged.offset || merged.end() < r.offset) {
      out.push_back(r);
    } else {
      std::uint64_t start = std::min(r.offset, merged.offset);
      merged = {start, std::max(r.end(), merged.end()) - start};
    }
  }
  out.push_back(merged);
  std::sort(out.begin(), out.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  on_disk = std::move(out);
}

std::vector<ByteRange> PlaceholderRecord::missing(std::uint64_t offset, std::uint64_t length) const {
  std::vector<ByteRange> gaps;
  std::uint64_t at = offset;
  const std::uint64_t end = offset + length;
  for (const ByteRange& r : on_disk) {
    if (at >= end) break;
    if (r.end() <= at) continue;
    if (r.offset >= end) break;
    if (r.offset > at) gaps.push_back({at, r.offset - at});
    at = std::max(at, r.end());
  }
  if (at < end) gaps.push_back({at, end - at});
  return gaps;
}

std::string encode_record(const PlaceholderRecord& record) {
  std::string out = "VP";
  put(out, kVersion, 1);
  put(out, (record.in_sync_mark ? 1 : 0) | (record.keep_as_copy ? 2 : 0), 1);
  put(out, static_cast<std::uint8_t>(record.pin), 1);
  put(out, record.fingerprint.size, 8);
  put(out, static_cast<std::uint64_t>(record.fingerprint.mtime_sec), 8);
  put(out, static_cast<std::uint64_t>(record.fingerprint.mtime_nsec), 8);
  put(out, record.fingerprint.inode, 8);
  put(out, record.on_disk.size(), 4);
  for (const ByteRange& r : record.on_disk) {
    put(out, r.offset, 8);
    put(out, r.length, 8);
  }
  put(out, record.identity.size(), 2);
  out += record.identity;
  return out;
}

Result<PlaceholderRecord> decode_record(std::string_view bytes) {
  if (bytes.size() < kFixedBytes || bytes.substr(0, 2) != "VP") return fail(damaged());
  Reader in{bytes, 2};
  if (in.take(1) != kVersion) return fail(damaged());
  PlaceholderRecord record;
  std::uint64_t flags = in.take(1);
  std::uint64_t pin = in.take(1);
  if (flags > 3 || pin > 2) return fail(damaged());
  record.in_sync_mark = (flags & 1) != 0;
  record.keep_as_copy = (flags & 2) != 0;
  record.pin = static_cast<PinState>(pin);
  record.fingerprint.size = in.take(8);
  record.fingerprint.mtime_sec = static_cast<std::int64_t>(in.take(8));
  record.fingerprint.mtime_nsec = static_cast<std::int64_t>(in.take(8));
  record.fingerprint.inode = in.take(8);
  std::uint64_t ranges = in.take(4);
  if (ranges > bytes.size() / 16) return fail(damaged());
  for (std::uint64_t i = 0; i < ranges && in.ok; ++i) {
    std::uint64_t offset = in.take(8);
    std::uint64_t length = in.take(8);
    if (length > UINT64_MAX - offset) return fail(damaged());
    record.add_on_disk(offset, length);
  }
  std::uint64_t identity_size = in.take(2);
  if (!in.ok || identity_size > kMaxIdentityBytes || bytes.size() - in.at != identity_size) return fail(damaged());
  record.identity.assign(bytes.substr(in.at));
  return record;
}

Result<void> require_identity_size(std::string_view identity) {
  if (identity.size() > kMaxIdentityBytes)
    return fail(SyncError::io_text("the placeholder's identity is longer than 4096 bytes"));
  return {};
}

namespace {

// A file's lock is one of a fixed number, chosen by its device and inode; files that share one
// wait for each other, which is rare and harmless. The lock of every file is taken as a writer
// of `everyone`, a file's as a reader of it and the file's own: a writer that waits goes before
// readers that come after it, so that a stream of fetches never holds every file's lock off.
constexpr std::size_t kFileLocks = 64;

class RecordsLocks {
 public:
  void lock_all() {
    std::unique_lock lock(mu_);
    ++writers_waiting_;
    no_writer_.wait(lock, [&] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
  }
  void unlock_all() {
    {
      std::lock_guard lock(mu_);
      writer_ = false;
    }
    no_writer_.notify_all();
  }
  void lock_file(std::size_t k) {
    {
      std::unique_lock lock(mu_);
      no_writer_.wait(lock, [&] { return !writer_ && writers_waiting_ == 0; });
      ++readers_;
    }
    files_[k].lock();
  }
  void unlock_file(std::size_t k) {
    files_[k].unlock();
    bool last = false;
    {
      std::lock_guard lock(mu_);
      last = --readers_ == 0 && writers_waiting_ > 0;
    }
    if (last) no_writer_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable no_writer_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_ = false;
  std::array<std::mutex, kFileLocks> files_;
};

RecordsLocks& records_locks() {
  static auto* locks = new RecordsLocks;  // fetch threads may still finish after static destruction
  return *locks;
}

constexpr int kEveryFile = -1;

std::atomic<std::uint64_t> g_last_hold{0};
thread_local int t_depth = 0;
thread_local std::uint64_t t_hold = 0;
thread_local int t_lock = kEveryFile;  // what this thread's hold is of, while it holds one

int file_lock_of(dev_t dev, ino_t ino) {
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(ino) ^ (static_cast<std::uint64_t>(dev) << 32)) * 0x9e3779b97f4a7c15ULL;
  return static_cast<int>((mixed >> 32) % kFileLocks);
}

// A thread that holds one file's lock and asks for another's, or for every file's, could wait for
// a thread that waits for it.
[[noreturn]] void wrong_order() {
  static const char kText[] = "vostal: the records' lock was asked for another file while one was held\n";
  (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
  std::abort();
}

void start_hold(int lock) {
  t_depth = 1;
  t_lock = lock;
  t_hold = g_last_hold.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

RecordsHold::~RecordsHold() {
  if (!held_ || --t_depth > 0) return;
  t_hold = 0;
  if (t_lock == kEveryFile)
    records_locks().unlock_all();
  else
    records_locks().unlock_file(static_cast<std::size_t>(t_lock));
}

RecordsHold lock_records() {
  if (t_depth > 0) {
    if (t_lock != kEveryFile) wrong_order();
    ++t_depth;
    return RecordsHold(true);
  }
  records_locks().lock_all();
  start_hold(kEveryFile);
  return RecordsHold(true);
}

RecordsHold lock_record_of(dev_t dev, ino_t ino) {
  const int lock = file_lock_of(dev, ino);
  if (t_depth > 0) {
    if (t_lock != kEveryFile && t_lock != lock) wrong_order();
    ++t_depth;
    return RecordsHold(true);
  }
  records_locks().lock_file(static_cast<std::size_t>(lock));
  start_hold(lock);
  return RecordsHold(true);
}

std::uint64_t records_hold() { return t_hold; }

bool records_hold_covers(dev_t dev, ino_t ino) {
  return t_depth > 0 && (t_lock == kEveryFile || t_lock == file_lock_of(dev, ino));
}

}  // namespace vostal::cloud
