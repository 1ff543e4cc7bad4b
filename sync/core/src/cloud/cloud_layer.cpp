// Settings and storage probe of the files-on-demand layer.
#include "cloud/cloud_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace {

std::atomic<Clock::Duration::rep> g_timeout_ns{std::chrono::nanoseconds(std::chrono::seconds(60)).count()};
std::atomic<Clock*> g_clock{nullptr};

constexpr off_t kProbeSize = 1 << 20;
constexpr std::size_t kProbeDataBytes = 4096;

// A file under a name that the folder's watchers and scans pass over (an unnamed file would be
// told to them as a change of a name of its own), taken away at once so that a stop in between
// leaves little behind.
Result<UniqueFd> make_probe_file(const std::filesystem::path& folder) {
  std::string pattern = (folder / ".vostal-probe-XXXXXX").string();
  UniqueFd probe(mkostemp(pattern.data(), O_CLOEXEC));
  if (!probe) return fail(last_os_error());
  ::unlink(pattern.c_str());
  return probe;
}

// A refusal is an answer; any other failure (a full disk, say) leaves the question open.
Result<bool> refused_or_failed() {
  const int error = errno;
  if (error == ENOTSUP || error == EOPNOTSUPP || error == EPERM) return false;
  return fail(SyncError::io(error));
}

Result<bool> user_attributes_kept(int fd) {
  const char value = 1;
  if (fsetxattr(fd, "user.vostal.probe", &value, 1, 0) != 0) return refused_or_failed();
  return true;
}

// A file whose content is missing is kept without permission bits, so that nothing reads its
// holes as zeros while nothing serves them; a disk that keeps fixed bits would let it be read.
Result<bool> permission_bits_kept(int fd) {
  if (::fchmod(fd, 0) != 0) return refused_or_failed();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  return (st.st_mode & 07777) == 0;
}

// Data at the start and a hole after it, as a placeholder that a program wrote into: the layer
// takes what the seek of data and holes finds for the bytes on the disk, so the written bytes
// must be found as data and the rest as a hole.
Result<bool> holes_are_found(int fd) {
  const std::string block(kProbeDataBytes, 'v');
  if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) return fail(last_os_error());
  if (::ftruncate(fd, kProbeSize) != 0) return fail(last_os_error());
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  if (hole < static_cast<off_t>(kProbeDataBytes) || hole >= kProbeSize) return false;
  return ::lseek(fd, hole, SEEK_DATA) < 0 && errno == ENXIO;
}

}  // namespace

Result<bool> probe_placeholder_storage(const std::filesystem::path& folder) {
  auto probe = make_probe_file(folder);
  if (!probe) return fail(std::move(probe.error()));
  const int fd = probe->get();
  // The bits go last: some disks check them again at every write.
  for (auto kept : {user_attributes_kept, holes_are_found, permission_bits_kept}) {
    auto answer = kept(fd);
    if (!answer || !*answer) return answer;
  }
  return true;
}

bool placeholders_work_in(const std::filesystem::path& folder) {
  auto works = probe_placeholder_storage(folder);
  return works && *works;
}

void set_fetch_timeout(Clock::Duration timeout) { g_timeout_ns.store(timeout.count()); }
Clock::Duration fetch_timeout() { return Clock::Duration(g_timeout_ns.load()); }

void set_layer_clock(Clock& clock) { g_clock.store(&clock); }
Clock& layer_clock() {
  Clock* c = g_clock.load();
  return c ? *c : system_clock();
}

}  // namespace vostal::cloud
