// Replacing a file through a flushed temporary file and a rename.
#include "lib/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/regular_file.h"
#include "platform/rename.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace {

Result<void> write_temporary(const std::string& tmp, std::string_view bytes, std::optional<mode_t> mode,
                             mode_t fresh_mode) {
  // A temporary file left by a crash goes first, so that the new one is made afresh, never through
  // a link someone left in its place. It is born with the asked mode, so a private file is never
  // readable by others, not even for a moment.
  struct stat st {};
  if (::lstat(tmp.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(tmp.c_str());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode.value_or(fresh_mode)));
  if (fd.get() < 0) return fail(last_os_error());
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(last_os_error());
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (::fsync(fd.get()) != 0) return fail(last_os_error());
  if (int err = fd.close(); err != 0) return fail(SyncError::io(err));
  return {};
}

std::mutex& replace_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, std::optional<mode_t> mode,
                          mode_t fresh_mode) {
  std::lock_guard lock(replace_mutex());
  const std::string path = target.native();
  const std::string tmp = path + ".tmp";

  if (!mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }

  auto written = write_temporary(tmp, bytes, mode, fresh_mode);
  if (written) written = rename_replace(tmp, path);
  if (!written) {
    struct stat st {};
    // Never remove what is not ours to remove (a folder in the way, for one).
    if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(tmp.c_str());
    return written;
  }

  // Make the rename itself durable; a folder that cannot be flushed leaves the file as good as in place.
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  (void)sync_folder(folder);
  return {};
}

}  // namespace vostal
