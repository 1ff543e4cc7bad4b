// User id, executable path and free space.
#include "platform/host_facts.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace vostal {

std::string user_sid_text() { return "S-1-22-1-" + std::to_string(getuid()); }

Result<std::filesystem::path> executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(last_os_error());
  // readlink neither ends the text with a null nor reports cutting it short, so a result that
  // fills all 4096 bytes may be truncated and is refused.
  if (static_cast<std::size_t>(n) == buf.size()) return fail(SyncError::io_text("the program's path is too long"));
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

Result<std::uint64_t> free_space_bytes(const std::filesystem::path& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return fail(last_os_error());
  // f_bavail counts the blocks left to users without privilege, in f_frsize units: 1000 blocks of
  // 4096 bytes give 4,096,000 bytes.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace vostal
