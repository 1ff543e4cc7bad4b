// SHA-256 of a file, read with one 1 MiB buffer per thread.
#include "lib/hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "cloud/cloud_fetch.h"
#include "cloud/placeholder_mode.h"
#include "cloud/placeholder_record.h"
#include "lib/sha256_stream.h"
#include "platform/regular_file.h"

namespace vostal {

namespace {

constexpr std::size_t kBufferSize = 1'048'576;

SyncError hashing_error() { return SyncError::io_text("SHA-256 is not available"); }

// Reads to the end. A short read that brings the bytes to the size the file had at its open
// is its end: no further call asks again. A file that grows after that is a changed file,
// as one that grows after the last read would be; readers for the plan check its size and
// time again after reading.
Result<void> feed_file(int fd, std::uint64_t size_at_open, Sha256Stream& sha) {
  // One buffer per thread, never zero-filled: the scan hashes many small files in a row.
  thread_local const std::unique_ptr<unsigned char[]> buffer =
      std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return {};
    sha.add(std::string_view(reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < kBufferSize && total == size_at_open) return {};
  }
}

// A file that may be a placeholder: one without read bits (whose record the layer's facts
// may hold), or one with a placeholder record, or one that cannot be told.
bool may_be_placeholder(int fd, const struct stat& st) {
  if (cloud::has_no_bits(st)) return true;
  return ::fgetxattr(fd, cloud::kRecordAttribute, nullptr, 0) >= 0 || errno != ENODATA;
}

// Opens the file to be read without marking it read: a file edited since it was last read
// would otherwise have its access time written back, a journal write for every file
// hashed. Only the file's owner may ask that; anyone else opens it as usual.
Result<OpenedFile> open_unmarked(FileSystem& disk, const std::filesystem::path& path) {
  auto opened = disk.open_regular_status(path, O_RDONLY | O_NOATIME);
  if (!opened && opened.error().os_code == EPERM) opened = disk.open_regular_status(path, O_RDONLY);
  return opened;
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) { return hash_file(system_file_system(), path); }

Result<std::string> hash_file(FileSystem& disk, const std::filesystem::path& path) {
  auto opened = open_unmarked(disk, path);
  if (!opened && opened.error().os_code == EACCES) {
    // A placeholder whose content is missing has no permission bits: they come back with its
    // content (a file its owner made unreadable stays so, and fails here).
    if (auto present = cloud::ensure_local_content(path); !present) return fail(present.error());
    opened = open_unmarked(disk, path);
  }
  if (!opened) return fail(opened.error());
  const int fd = opened->fd.get();
  // A placeholder's holes are not its content: its content is brought in first. Any other
  // file is all here; two looks at the open file tell (its status the open read already),
  // where bringing the content in would look the file up again by name and read its record
  // whole. Its size at the open tells the end of any other file's content; a placeholder's
  // is read to the end as it is once brought in.
  const bool placeholder = may_be_placeholder(fd, opened->status);
  if (placeholder) {
    if (auto present = cloud::ensure_local_content(path); !present) return fail(present.error());
  }
  const std::uint64_t size = placeholder ? UINT64_MAX : static_cast<std::uint64_t>(opened->status.st_size);

  Sha256Stream sha;
  if (auto fed = feed_file(fd, size, sha); !fed) return fail(fed.error());
  auto digest = sha.finish_hex();
  if (!digest) return fail(hashing_error());
  return std::move(*digest);
}

}  // namespace vostal
