// Settings and storage probe of the files-on-demand layer.
#include "platform/cloud/cloud_layer.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace vostal::cloud {

namespace {

std::atomic<Clock::Duration::rep> g_timeout_ns{std::chrono::nanoseconds(std::chrono::seconds(60)).count()};
std::atomic<Clock*> g_clock{nullptr};

// A 1 MiB file with no data must show no data: transfers rely on finding holes again.
bool holes_are_found(int fd) {
  if (ftruncate(fd, 1 << 20) != 0) return false;
  return lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
}

}  // namespace

bool placeholders_work_in(const std::filesystem::path& folder) {
  std::string pattern = (folder / ".vostal-probe-XXXXXX").string();
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const char value = 1;
  bool works = fsetxattr(fd, "user.vostal.probe", &value, 1, 0) == 0 && holes_are_found(fd);
  close(fd);
  unlink(pattern.c_str());
  return works;
}

void set_fetch_timeout(Clock::Duration timeout) { g_timeout_ns.store(timeout.count()); }
Clock::Duration fetch_timeout() { return Clock::Duration(g_timeout_ns.load()); }

void set_layer_clock(Clock& clock) { g_clock.store(&clock); }
Clock& layer_clock() {
  Clock* c = g_clock.load();
  return c ? *c : system_clock();
}

}  // namespace vostal::cloud
