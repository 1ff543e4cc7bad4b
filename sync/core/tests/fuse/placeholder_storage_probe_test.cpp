// The probe of a folder's disk for placeholders, against a disk that keeps them and against small
// file systems of the test's own that pass everything through to a folder but one thing: with no
// seek of data and holes of its own, the kernel calls every byte of a file data, holes and all;
// with a change of permission bits that answers yes and keeps none, a file stays readable.
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cloud/cloud_layer.h"
#include "cloud/sync_root_support.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the passing-through file system leaves out.
struct Shortfall {
  bool no_seek = false;
  bool bits_ignored = false;
  bool full = false;  // every write of data, and of the probe's attribute, finds no room
};

// The passing-through file system; it runs in a child process, which alone touches these.
std::string g_backing;
Shortfall g_shortfall;

std::string backing(const char* path) { return g_backing + path; }
int result_of(int r) { return r < 0 ? -errno : r; }

int pass_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  return result_of(fi ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(backing(path).c_str(), st));
}
int pass_open_with(const char* path, fuse_file_info* fi, mode_t mode) {
  const int fd = ::open(backing(path).c_str(), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}
int pass_create(const char* path, mode_t mode, fuse_file_info* fi) { return pass_open_with(path, fi, mode); }
int pass_open(const char* path, fuse_file_info* fi) { return pass_open_with(path, fi, 0); }
int pass_read(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
  return result_of(static_cast<int>(::pread(static_cast<int>(fi->fh), buf, size, at)));
}
int pass_write(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
  if (g_shortfall.full) return -ENOSPC;
  return result_of(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buf, size, at)));
}
int pass_truncate(const char* path, off_t size, fuse_file_info* fi) {
  return result_of(fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(backing(path).c_str(), size));
}
int pass_release(const char*, fuse_file_info* fi) { return result_of(::close(static_cast<int>(fi->fh))); }
int pass_unlink(const char* path) { return result_of(::unlink(backing(path).c_str())); }
int pass_rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return result_of(::rename(backing(from).c_str(), backing(to).c_str()));
}
int pass_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  if (g_shortfall.full && std::string_view(name) == "user.vostal.probe") return -ENOSPC;
  return result_of(::lsetxattr(backing(path).c_str(), name, value, size, flags));
}
int pass_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (g_shortfall.bits_ignored) return 0;
  return result_of(fi ? ::fchmod(static_cast<int>(fi->fh), mode) : ::chmod(backing(path).c_str(), mode));
}
off_t pass_lseek(const char*, off_t at, int whence, fuse_file_info* fi) {
  const off_t found = ::lseek(static_cast<int>(fi->fh), at, whence);
  return found < 0 ? -errno : found;
}
int pass_getxattr(const char* path, const char* name, char* value, size_t size) {
  return result_of(static_cast<int>(::lgetxattr(backing(path).c_str(), name, value, size)));
}

[[noreturn]] void serve(const fs::path& folder, const fs::path& mount_point, Shortfall shortfall) {
  g_backing = folder.string();
  g_shortfall = shortfall;
  fuse_operations ops{};
  ops.getattr = pass_getattr;
  ops.create = pass_create;
  ops.open = pass_open;
  ops.read = pass_read;
  ops.write = pass_write;
  ops.truncate = pass_truncate;
  ops.release = pass_release;
  ops.unlink = pass_unlink;
  ops.rename = pass_rename;
  ops.setxattr = pass_setxattr;
  ops.getxattr = pass_getxattr;
  ops.chmod = pass_chmod;
  if (!shortfall.no_seek) ops.lseek = pass_lseek;
  char name[] = "pass-through";
  char* argv[] = {name, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (!fs || fuse_mount(fs, mount_point.c_str()) != 0) _exit(1);
  fuse_session* session = fuse_get_session(fs);
  if (fuse_set_signal_handlers(session) != 0) _exit(1);
  const int served = fuse_loop(fs);
  fuse_remove_signal_handlers(session);
  fuse_unmount(fs);
  fuse_destroy(fs);
  _exit(served == 0 ? 0 : 2);
}

dev_t device_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// The file system, served by a process of its own while this lives: the test never goes through
// a mount that its own process serves.
class PassThroughMount {
 public:
  PassThroughMount(const fs::path& folder, fs::path mount_point, Shortfall shortfall)
      : mount_point_(std::move(mount_point)), below_(device_of(mount_point_.parent_path())) {
    server_ = ::fork();
    if (server_ == 0) serve(folder, mount_point_, shortfall);
  }
  ~PassThroughMount() {
    if (server_ <= 0) return;
    ::kill(server_, SIGTERM);
    int status = 0;
    ::waitpid(server_, &status, 0);
    if (mounted()) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  PassThroughMount(const PassThroughMount&) = delete;
  PassThroughMount& operator=(const PassThroughMount&) = delete;

  bool mounted() const { return device_of(mount_point_) != below_; }
  bool wait_until_mounted() const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!mounted()) {
      if (server_ <= 0 || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  fs::path mount_point_;
  dev_t below_;
  pid_t server_ = -1;
};

class PlaceholderStorageProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sync_roots_supported()) GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
  }
  testing::TempDir dir;
};

TEST_F(PlaceholderStorageProbe, AFileSystemThatLosesHolesOrBitsKeepsNoPlaceholders) {
  auto on_disk = cloud::probe_placeholder_storage(dir.path());
  ASSERT_TRUE(on_disk) << on_disk.error().text;
  EXPECT_TRUE(*on_disk) << "the disk underneath keeps user attributes, bits and holes";
  EXPECT_FALSE(cloud::probe_placeholder_storage(dir / "missing")) << "no probe file, no answer";

  struct Case {
    const char* name;
    Shortfall shortfall;
    std::optional<bool> keeps;  // none: the probe cannot answer
  };
  const Case cases[] = {
      {"all passed through", {}, true},
      {"no seek of data and holes", {.no_seek = true}, false},
      {"permission bits ignored", {.bits_ignored = true}, false},
      {"a full disk", {.full = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name / "disk";
    const fs::path mount_point = dir / c.name / "mount";
    fs::create_directories(folder);
    fs::create_directories(mount_point);
    PassThroughMount mount(folder, mount_point, c.shortfall);
    ASSERT_TRUE(mount.wait_until_mounted());

    // User attributes are kept through each of them: only the one thing left out can fail.
    UniqueFd file(::open((mount_point / "f").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(file) << std::strerror(errno);
    const char value = 1;
    ASSERT_EQ(::fsetxattr(file.get(), "user.vostal.test", &value, 1, 0), 0) << std::strerror(errno);
    file.reset();

    auto answer = cloud::probe_placeholder_storage(mount_point);
    if (!c.keeps) {
      ASSERT_FALSE(answer) << "a full disk is no answer";
      EXPECT_EQ(answer.error().os_code, ENOSPC);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, *c.keeps);
    EXPECT_EQ(folder_keeps_placeholders(mount_point), *c.keeps) << "files on demand is offered there or not";
  }
}

}  // namespace
}  // namespace vostal
