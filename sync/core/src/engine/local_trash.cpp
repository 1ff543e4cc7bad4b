// Moving a removed file into the folder's own trash without replacing anything there.
#include "engine/local_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "platform/regular_file.h"
#include "scan/local_scan.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Names tried in one day's folder before giving up.
constexpr int kMaxTrashNames = 100000;

// Pads to a four-digit year and two-digit month and day, so the ten characters and the terminator
// fit in the 16-byte buffer.
std::string day_folder_name(const Clock& clock) {
  LocalTime t = local_now(clock);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

// Copies in 64 KiB reads and retries a read interrupted by a signal; a read of zero bytes is end
// of file.
Result<void> copy_contents(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    if (auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written)
      return written;
  }
  // Flushes the copy to disk before the caller removes the original, so a crash cannot lose both.
  if (::fsync(to) != 0) return fail(last_os_error());
  return {};
}

// For a trash on another file system: a new file at the target (never over one), then the original removed.
// Gives false when the target name is taken.
Result<bool> copy_then_remove(FileSystem& disk, const fs::path& file, const fs::path& target) {
  auto from = disk.open_regular(file, O_RDONLY);
  if (!from) return fail(std::move(from.error()));
  struct stat st;
  if (::fstat(from->get(), &st) != 0) return fail(last_os_error());
  // With O_EXCL the open fails rather than replace an existing trash file; it keeps the source's
  // permission bits.
  auto to = disk.open_regular(target, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
  if (!to) {
    if (to.error().os_code == EEXIST) return false;
    return fail(std::move(to.error()));
  }
  auto copied = copy_contents(from->get(), to->get());
  // A close error counts only when the copy itself succeeded, so the first failure is the one
  // reported.
  if (int err = to->close(); copied && err != 0) copied = fail(SyncError::io(err));
  // The original goes only once the copy is complete and closed; on any failure the partial target
  // is removed and the original stays.
  if (copied) copied = disk.remove(file);
  if (!copied) {
    (void)disk.remove(target);
    return fail(std::move(copied.error()));
  }
  return true;
}

}  // namespace

fs::path local_trash_target(const fs::path& state_folder, std::string_view relative, const Clock& clock) {
  return local_path(state_folder / "trash" / day_folder_name(clock), relative);
}

Result<fs::path> move_to_local_trash(FileSystem& disk, const fs::path& state_folder, std::string_view relative,
                                     const fs::path& file, const Clock& clock) {
  const fs::path first = local_trash_target(state_folder, relative, clock);
  // An empty path means the relative path could not be placed under the trash folder.
  if (first.empty()) return fail(SyncError::io(EINVAL));
  if (auto made = disk.make_folders(first.parent_path()); !made) return fail(std::move(made.error()));

  const std::string name = first.filename().string();
  for (int n = 1; n <= kMaxTrashNames; ++n) {
    // The first try keeps the plain name; the second becomes "a.txt (2)" in the same day folder.
    fs::path target = n == 1 ? first : first.parent_path() / (name + " (" + std::to_string(n) + ")");
    if (disk.something_at(target)) continue;
    auto moved = disk.rename_no_replace(file, target);
    if (moved) return target;
    // A name taken between the check and the rename moves on to the next name; any other rename
    // failure falls back to copying.
    if (moved.error().os_code == EEXIST) continue;
    auto copied = copy_then_remove(disk, file, target);
    if (!copied) return fail(std::move(copied.error()));
    if (*copied) return target;
  }
  // Reached only when all 100000 names of the day were taken.
  return fail(SyncError::io(EEXIST));
}

}  // namespace vostal
