// Sync-root support answer, connected roots and the files-on-demand debug lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cloud/sync_root_support.h"
#include "ondemand/support.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

// The answer is whether a FUSE file system can be mounted here, found out once: without a
// usable /dev/fuse it is no, and it never changes within the process.
TEST(SyncRootSupport, AnswersOnceWhetherAMountWorks) {
  const bool first = sync_roots_supported();
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    EXPECT_FALSE(first);
  }
  std::vector<std::thread> askers;
  std::atomic<int> differing{0};
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      if (sync_roots_supported() != first) ++differing;
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(differing.load(), 0);
}

TEST(ConnectedRoots, LookupByWholeComponents) {
  add_connected_root("/home/u/vostal");
  add_connected_root("/home/u/other/");
  EXPECT_EQ(connected_root_of("/home/u/vostal"), fs::path("/home/u/vostal"));
  EXPECT_EQ(connected_root_of("/home/u/vostal/a/b/c"), fs::path("/home/u/vostal"));
  EXPECT_EQ(connected_root_of("/home/u/other/x"), fs::path("/home/u/other/"));
  EXPECT_FALSE(connected_root_of("/home/u/vostal2/a").has_value());
  EXPECT_FALSE(connected_root_of("/home/u").has_value());

  add_connected_root("/home/u/vostal/");  // the same folder written differently
  remove_connected_root("/home/u/vostal");
  EXPECT_FALSE(connected_root_of("/home/u/vostal/a").has_value());
  EXPECT_TRUE(connected_root_of("/home/u/other").has_value());
  remove_connected_root("/home/u/other");
  EXPECT_FALSE(connected_root_of("/home/u/other").has_value());
}

// Runs the body with standard error going into a file and gives what was written.
template <class Body>
std::string stderr_of(Body body) {
  testing::TempDir tmp;
  fs::path out = tmp / "stderr";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  return testing::read_file(out);
}

TEST(OdDebug, WritesOnlyWhileTheVariableIsSet) {
  ::unsetenv("VOSTAL_OD_DEBUG");
  EXPECT_EQ(stderr_of([] { od_debug("quiet"); }), "");
  ::setenv("VOSTAL_OD_DEBUG", "", 1);  // set, even empty, is enough
  EXPECT_EQ(stderr_of([] {
              od_debug("fetch a.txt from 4096");
              od_debug("");
            }),
            "   [ondemand] fetch a.txt from 4096\n   [ondemand] \n");
  ::unsetenv("VOSTAL_OD_DEBUG");
}

}  // namespace
}  // namespace vostal
