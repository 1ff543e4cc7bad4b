// The probe of a folder's disk for placeholders, against a disk that keeps them and against a
// small file system of the test's own that passes everything through to a folder but has no seek
// of data and holes: the kernel then calls every byte of a file data, holes and all.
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
#include <string>
#include <thread>

#include "platform/cloud/cloud_layer.h"
#include "platform/cloud/sync_root_support.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The passing-through file system; it runs in a child process, which alone touches this.
std::string g_backing;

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
  return result_of(::lsetxattr(backing(path).c_str(), name, value, size, flags));
}
int pass_getxattr(const char* path, const char* name, char* value, size_t size) {
  return result_of(static_cast<int>(::lgetxattr(backing(path).c_str(), name, value, size)));
}

[[noreturn]] void serve_without_seek(const fs::path& folder, const fs::path& mount_point) {
  g_backing = folder.string();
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
  char name[] = "no-seek";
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

class PlaceholderStorageProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sync_roots_supported()) GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
    fs::create_directories(folder);
    fs::create_directories(mount_point);
    // The file system is served by a process of its own: the test never goes through a mount
    // that its own process serves.
    server_ = ::fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) serve_without_seek(folder, mount_point);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (device_of(mount_point) == device_of(dir.path())) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the file system without seek was not mounted";
      std::this_thread::sleep_for(20ms);
    }
  }

  void TearDown() override {
    if (server_ <= 0) return;
    ::kill(server_, SIGTERM);
    int status = 0;
    ::waitpid(server_, &status, 0);
    if (device_of(mount_point) != device_of(dir.path())) ::umount2(mount_point.c_str(), MNT_DETACH);
  }

  testing::TempDir dir;
  const fs::path folder = dir / "disk";
  const fs::path mount_point = dir / "no-seek";

 private:
  pid_t server_ = -1;
};

TEST_F(PlaceholderStorageProbe, HolesThatCannotBeFoundAgainKeepNoPlaceholders) {
  auto on_disk = cloud::probe_placeholder_storage(folder);
  ASSERT_TRUE(on_disk) << on_disk.error().text;
  EXPECT_TRUE(*on_disk) << "the disk underneath keeps user attributes and holes";

  // The file system without seek keeps user attributes: only its holes fail the probe.
  UniqueFd file(::open((mount_point / "f").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  ASSERT_TRUE(file) << std::strerror(errno);
  const char value = 1;
  ASSERT_EQ(::fsetxattr(file.get(), "user.vostal.test", &value, 1, 0), 0) << std::strerror(errno);
  file.reset();

  auto without_seek = cloud::probe_placeholder_storage(mount_point);
  ASSERT_TRUE(without_seek) << without_seek.error().text;
  EXPECT_FALSE(*without_seek);
  EXPECT_FALSE(folder_keeps_placeholders(mount_point)) << "files on demand is not offered there";

  EXPECT_FALSE(cloud::probe_placeholder_storage(dir / "missing")) << "no probe file, no answer";
}

}  // namespace
}  // namespace vostal
