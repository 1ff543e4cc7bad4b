// The mount alone over a plain folder: what the kernel keeps of a file it knows gives way to
// every change made underneath that a program could see.
#include <sys/stat.h>
#include <sys/xattr.h>

#include "mount_fixture.h"
#include "platform/cloud/root_mount.h"

namespace vostal::fuse_test {
namespace {

std::optional<std::string> attribute_of(const fs::path& p, const char* name) {
  char buf[256];
  const ssize_t n = getxattr(p.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<struct stat> status_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The kernel may keep a file's attributes for 10 s in a folder that is watched; each change
// made underneath must show through the mount well before that, also after changes that the
// kernel need not be told of (an extended attribute moves only the change time).
TEST(MountedFolder, ChangesUnderneathToAKnownFileShowAtOnce) {
  if (!sync_roots_supported()) GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
  testing::TempDir dir;
  const fs::path folder = dir / "folder";
  fs::create_directories(folder);
  testing::write_file(folder / "file.txt", "hello");
  auto mounted = cloud::RootMount::mount(folder);
  ASSERT_TRUE(mounted) << mounted.error().text;
  const fs::path through = folder / "file.txt";
  const fs::path under = (*mounted)->underneath() / "file.txt";
  // Known to the kernel: its attributes and its content kept.
  ASSERT_TRUE(status_of(through));
  ASSERT_EQ(testing::read_file(through), "hello");

  struct Step {
    const char* label;
    std::function<bool()> change;
    std::function<bool()> shows;
  };
  const timespec old_time[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  const std::vector<Step> steps = {
      {"an extended attribute", [&] { return setxattr(under.c_str(), "user.one", "1", 1, 0) == 0; },
       [&] { return attribute_of(through, "user.one") == "1"; }},
      {"the time", [&] { return utimensat(AT_FDCWD, under.c_str(), old_time, 0) == 0; },
       [&] {
         auto st = status_of(through);
         return st && st->st_mtim.tv_sec == 1'000'000'000;
       }},
      {"an append",
       [&] {
         std::ofstream(under, std::ios::app) << " world";
         return true;
       },
       [&] {
         auto st = status_of(through);
         return st && st->st_size == 11 && testing::read_file(through) == "hello world";
       }},
      {"another extended attribute", [&] { return setxattr(under.c_str(), "user.two", "2", 1, 0) == 0; },
       [&] { return attribute_of(through, "user.two") == "2"; }},
      {"a mode", [&] { return chmod(under.c_str(), 0600) == 0; },
       [&] {
         auto st = status_of(through);
         return st && (st->st_mode & 07777) == 0600;
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    ASSERT_TRUE(step.change());
    EXPECT_TRUE(within(3s, step.shows));
  }
}

}  // namespace
}  // namespace vostal::fuse_test
