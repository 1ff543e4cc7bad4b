// SHA-256 of a file, read with one 1 MiB buffer per thread.
#include "lib/hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/sha256_stream.h"
#include "platform/cloud/cloud_fetch.h"
#include "platform/cloud/placeholder_mode.h"
#include "platform/cloud/placeholder_record.h"

namespace vostal {

namespace {

constexpr std::size_t kBufferSize = 1'048'576;

SyncError hashing_error() { return SyncError::io_text("SHA-256 is not available"); }

Result<void> feed_file(int fd, Sha256Stream& sha) {
  // One buffer per thread, never zero-filled: the scan hashes many small files in a row.
  thread_local const std::unique_ptr<unsigned char[]> buffer =
      std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return {};
    sha.add(std::string_view(reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(n)));
  }
}

// A file that may be a placeholder: one without read bits (whose record the layer's facts
// may hold), or one with a placeholder record, or one that cannot be told.
bool may_be_placeholder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || cloud::has_no_bits(st)) return true;
  return ::fgetxattr(fd, cloud::kRecordAttribute, nullptr, 0) >= 0 || errno != ENODATA;
}

// A placeholder's holes are not its content: its content is brought in first. Any other
// file is all here; two looks at the open file tell, where bringing the content in would
// look the file up again by name and read its record whole.
Result<void> content_here(int fd, const std::filesystem::path& path) {
  if (!may_be_placeholder(fd)) return {};
  return cloud::ensure_local_content(path);
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) { return hash_file(system_file_system(), path); }

Result<std::string> hash_file(FileSystem& disk, const std::filesystem::path& path) {
  auto opened = disk.open_regular(path, O_RDONLY);
  if (!opened && opened.error().os_code == EACCES) {
    // A placeholder whose content is missing has no permission bits: they come back with its
    // content (a file its owner made unreadable stays so, and fails here).
    if (auto present = cloud::ensure_local_content(path); !present) return fail(present.error());
    opened = disk.open_regular(path, O_RDONLY);
  }
  if (!opened) return fail(opened.error());
  UniqueFd file = std::move(*opened);
  if (auto present = content_here(file.get(), path); !present) return fail(present.error());

  Sha256Stream sha;
  if (auto fed = feed_file(file.get(), sha); !fed) return fail(fed.error());
  auto digest = sha.hex();
  if (!digest) return fail(hashing_error());
  return std::move(*digest);
}

}  // namespace vostal
