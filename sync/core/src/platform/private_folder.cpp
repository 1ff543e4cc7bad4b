// mkdir(2) part by part with mode 0700.
#include "platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace vostal {

Result<void> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path walked;
  for (const auto& part : folder) {
    walked /= part;
    if (::mkdir(walked.c_str(), 0700) == 0) {
      // A umask that takes the owner's own bits away would leave a folder we cannot use.
      if (::chmod(walked.c_str(), 0700) != 0) return fail(last_os_error());
      continue;
    }
    if (errno != EEXIST) return fail(last_os_error());
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(SyncError::io(ENOTDIR));
  return {};
}

}  // namespace vostal
