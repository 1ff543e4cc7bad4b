// Files whose content is not on the disk, renamed here while the drive changes the same file:
// the renamed file stays the drive's file, moved there by its id, and every name ends readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mount_fixture.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using namespace fuse_test;

// A generous limit: what is checked is that it settles unasked, not how fast.
constexpr auto kUnasked = 60s;

enum class Stop { Live, Quit, Kill };

struct RenameCase {
  const char* name;
  Stop stop;                 // how the worker is stopped while the rename is made, if at all
  std::string placed;        // the drive file, placed here without its content
  std::string renamed_from;  // the rename made here: a file's or a folder's path
  std::string renamed_to;
  std::string drive_moved_to;  // the drive's own move of the file; empty: the drive edits it
  std::string ends_at;         // where the file must end, here and there
};

class RenamedPlaceholdersTest : public FilesOnDemandMountTest {
 protected:
  bool worker_names(const std::string& text) const {
    for (const auto& line : worker->lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(RenamedPlaceholdersTest, ARenamedFileNotOnTheDiskFollowsTheDrivesChangeUnderTheUsersName) {
  const std::vector<RenameCase> cases = {
      {"a rename through the mount, then a drive edit", Stop::Live, "live/a.bin", "live/a.bin", "live/b.bin", "",
       "live/b.bin"},
      {"a folder rename through the mount, then a drive edit", Stop::Live, "tree/d/f.bin", "tree/d", "tree/e", "",
       "tree/e/f.bin"},
      {"a rename after quit, then a drive edit", Stop::Quit, "quit/a.bin", "quit/a.bin", "quit/b.bin", "",
       "quit/b.bin"},
      {"a rename after kill -9, then a drive move", Stop::Kill, "kill/a.bin", "kill/a.bin", "kill/b.bin", "kill/c.bin",
       "kill/b.bin"},
  };
  const std::string first = content_of(100'000, 'x');
  const std::string edited = content_of(120'000, 'y');
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(drive.put_file(c.placed, first));
  start();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RenameCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(attribute(root / c.placed, "user.vostal.content"), "none");
    switch (c.stop) {
      case Stop::Live:
        break;
      case Stop::Quit:
        ASSERT_TRUE(worker->stop());
        break;
      case Stop::Kill:
        worker->kill_now();
        sh("fusermount3 -u -z " + quoted(root));
        break;
    }
    // Through the mount while it runs, underneath while it does not.
    ASSERT_EQ(sh("mv " + quoted(root / c.renamed_from) + " " + quoted(root / c.renamed_to)).code, 0);
    if (c.drive_moved_to.empty()) {
      drive.put_file(c.placed, edited, 1800000000.0);
    } else {
      ASSERT_TRUE(drive.move_file(c.placed, c.drive_moved_to));
    }
    if (c.stop != Stop::Live) start();
    const std::string wanted = c.drive_moved_to.empty() ? edited : first;

    // Nothing asks for a pass: the change here and the drive's each start one.
    const auto settled = [&] {
      worker->take_lines();
      const auto there = drive.file(c.ends_at);
      return there && there->id == ids[i] && drive.file_bytes(c.ends_at) == wanted && !drive.file(c.placed) &&
             (c.drive_moved_to.empty() || !drive.file(c.drive_moved_to));
    };
    EXPECT_TRUE(within(kUnasked, settled))
        << ::testing::PrintToString(drive.file_paths()) << ::testing::PrintToString(worker->lines);
    EXPECT_EQ(sha_through_mount(root / c.ends_at), sha_of(wanted));
    EXPECT_FALSE(fs::exists(root / c.placed));
    if (!c.drive_moved_to.empty()) {
      EXPECT_FALSE(fs::exists(root / c.drive_moved_to));
    }
    EXPECT_FALSE(worker_names("Permission denied")) << ::testing::PrintToString(worker->lines);
  }
  // Every file keeps one name, and nothing is left as a copy.
  std::vector<std::string> ends;
  for (const auto& c : cases) ends.push_back(c.ends_at);
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(drive.file_paths(), ends);
}

}  // namespace
}  // namespace vostal
