// The freedesktop.org home trash: info entry written first, then the file renamed into files/.
#include "platform/home_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ground/url_text.h"
#include "platform/local_time.h"
#include "platform/regular_file.h"
#include "platform/rename.h"
#include "platform/underneath_path.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Trash names tried for one file before giving up.
constexpr int kMaxNameTries = 1000;

Result<void> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(SyncError::io(ec.value()));
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return fail(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(SyncError::io(ENOTDIR));
  return {};
}

// The Path key holds the absolute path as a URL path: every byte but the unreserved ones and '/' escaped.
std::string percent_encoded(const std::string& path) { return percent_encode(path, "/"); }

std::string deletion_date(const Clock& clock) {
  LocalTime t = local_now(clock);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// "a.txt", then "a.2.txt", "a.3.txt": the extension stays last so the trash shows the right icon.
std::string trash_name(const std::string& name, int n) {
  if (n == 1) return name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
  return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

// Gives false when the name is taken already.
Result<bool> write_info(const fs::path& info, const std::string& contents) {
  UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    if (errno == EEXIST) return false;
    return fail(last_os_error());
  }
  auto written = write_all(fd.get(), contents);
  if (written && ::fsync(fd.get()) != 0) written = fail(last_os_error());
  if (int err = fd.close(); written && err != 0) written = fail(SyncError::io(err));
  if (!written) {
    ::unlink(info.c_str());
    return fail(std::move(written.error()));
  }
  return true;
}

}  // namespace

fs::path home_trash_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return fs::path(data_home) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local" / "share" / "Trash";
}

Result<void> move_to_home_trash(const fs::path& file, const Clock& clock) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) return fail(SyncError::io(ec.value()));
  struct stat file_st;
  if (::lstat(absolute.c_str(), &file_st) != 0) return fail(last_os_error());

  const fs::path trash = home_trash_folder();
  const fs::path files = trash / "files";
  const fs::path infos = trash / "info";
  if (auto made = make_private_folder(files); !made) return made;
  if (auto made = make_private_folder(infos); !made) return made;

  // Checked before any info entry is written; the rename would refuse it anyway.
  struct stat trash_st;
  if (::stat(files.c_str(), &trash_st) != 0) return fail(last_os_error());
  if (trash_st.st_dev != file_st.st_dev) return fail(SyncError::io(EXDEV));

  // A file of a mounted sync folder is reached underneath it, but the trash tells the user
  // where it was, by the folder's own path.
  const std::string contents = "[Trash Info]\nPath=" + percent_encoded(cloud::folder_path_of(absolute).string()) +
                               "\nDeletionDate=" + deletion_date(clock) + "\n";
  const std::string name = absolute.filename().string();
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string candidate = trash_name(name, n);
    const fs::path info = infos / (candidate + ".trashinfo");
    auto claimed = write_info(info, contents);
    if (!claimed) return fail(std::move(claimed.error()));
    if (!*claimed) continue;
    auto moved = rename_no_replace(absolute, files / candidate);
    if (moved) {
      (void)sync_folder(files);
      return {};
    }
    ::unlink(info.c_str());
    if (moved.error().os_code != EEXIST) return moved;
  }
  return fail(SyncError::io(EEXIST));
}

}  // namespace vostal
