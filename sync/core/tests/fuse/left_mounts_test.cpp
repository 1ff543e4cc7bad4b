// Mounts left behind by a start that did not end well are taken away by the next: a probe left in
// the temporary folder, and a mount of the folder whose connection its process still holds but
// no longer serves.
#include <atomic>

#include "cloud/mount_session.h"
#include "cloud/root_mount.h"
#include "cloud/sync_root_support.h"
#include "mount_fixture.h"
#include "platform/unique_fd.h"

namespace vostal::fuse_test {
namespace {

// A start killed during its probe lets the connection go: the mount stays, dead.
bool mount_and_let_go(const fs::path& folder) { return cloud::mount_connection(folder).valid(); }

TEST(ProbeMounts, AProbeLeftByAKilledStartIsTakenAwayByTheNext) {
  testing::TempDir dir;
  const fs::path temp = dir / "tmp";
  fs::create_directories(temp);
  const char* kept = std::getenv("TMPDIR");
  const std::string tmpdir_before = kept ? kept : "";
  setenv("TMPDIR", temp.c_str(), 1);
  const fs::path left = temp / "vostal-mount-probe-left";
  fs::create_directories(left);
  if (!mount_and_let_go(left) || !mounted_at(left))
    GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
  ASSERT_TRUE(sync_roots_supported());
  EXPECT_FALSE(mounted_at(left));
  std::error_code error;
  EXPECT_FALSE(fs::exists(left, error));
  // Its own probe is gone as well.
  EXPECT_TRUE(fs::is_empty(temp, error));
  if (mounted_at(left)) sh("fusermount3 -u -z " + quoted(left));
  if (kept)
    setenv("TMPDIR", tmpdir_before.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vostal::fuse_test

namespace vostal::fuse_test {
namespace {

// A thread of a killed process caught in the kernel keeps the process, and with it the
// connection, from ending: nothing serves the mount any more, and anything that looks at the
// folder waits. The next start takes the mount away without looking through it.
TEST(LeftMounts, AMountHeldOpenButServedNoMoreIsTakenAway) {
  testing::TempDir dir;
  const fs::path folder = dir / "Sync";
  fs::create_directories(folder);
  UniqueFd held = cloud::mount_connection(folder);
  if (!held || !mounted_at(folder)) GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
  std::atomic<bool> done{false};
  bool cleared = false;
  std::thread clearing([&] {
    cleared = cloud::clear_dead_mount(folder).has_value();
    done = true;
  });
  EXPECT_TRUE(within(20s, [&] { return done.load(); })) << "clearing the folder waits on the mount";
  held.reset();  // the connection ends, and with it anything still waiting on it
  clearing.join();
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(mounted_at(folder));
  if (mounted_at(folder)) sh("fusermount3 -u -z " + quoted(folder));
}

}  // namespace
}  // namespace vostal::fuse_test
