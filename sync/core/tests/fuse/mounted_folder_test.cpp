// The mount alone over a plain folder: what the kernel keeps of a file it knows gives way to
// every change made underneath that a program could see.
#include <sys/stat.h>
#include <sys/xattr.h>

#include "cloud/own_requests.h"
#include "cloud/root_mount.h"
#include "mount_fixture.h"

namespace vostal::fuse_test {
namespace {

// The test's process serves the mount, so it looks through it only by the programs it starts.
std::optional<std::string> attribute_of(const fs::path& p, const char* name) {
  const Ran run = sh("getfattr --absolute-names --only-values -n " + std::string(name) + " " + quoted(p));
  if (run.code != 0) return std::nullopt;
  return run.out;
}

struct Shown {
  std::int64_t size = -1;
  std::int64_t mtime = -1;
  unsigned mode = 0;
};

std::optional<Shown> status_of(const fs::path& p) {
  const Ran run = sh("stat -c '%s %Y %a' " + quoted(p));
  Shown shown;
  if (run.code != 0 || std::sscanf(run.out.c_str(), "%ld %ld %o", &shown.size, &shown.mtime, &shown.mode) != 3)
    return std::nullopt;
  return shown;
}

std::string content_through(const fs::path& p) { return sh("cat " + quoted(p)).out; }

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
  ASSERT_EQ(content_through(through), "hello");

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
         return st && st->mtime == 1'000'000'000;
       }},
      {"an append",
       [&] {
         std::ofstream(under, std::ios::app) << " world";
         return true;
       },
       [&] {
         auto st = status_of(through);
         return st && st->size == 11 && content_through(through) == "hello world";
       }},
      {"another extended attribute", [&] { return setxattr(under.c_str(), "user.two", "2", 1, 0) == 0; },
       [&] { return attribute_of(through, "user.two") == "2"; }},
      {"a mode", [&] { return chmod(under.c_str(), 0600) == 0; },
       [&] {
         auto st = status_of(through);
         return st && st->mode == 0600;
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    ASSERT_TRUE(step.change());
    EXPECT_TRUE(within(3s, step.shows));
  }
  EXPECT_EQ(cloud::requests_from_own_process(), 0u);
}

}  // namespace
}  // namespace vostal::fuse_test
