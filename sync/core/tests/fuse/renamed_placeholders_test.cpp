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
enum class DriveChange { Edit, Move, Remove };

struct RenameCase {
  const char* name;
  Stop stop;                 // how the worker is stopped while the rename is made, if at all
  std::string placed;        // the drive file, placed here without its content
  std::string renamed_from;  // the rename made here: a file's or a folder's path
  std::string renamed_to;
  std::string renamed_file;  // the file's path after the rename
  DriveChange change;        // what the drive does to the file at its old path meanwhile
};

class RenamedPlaceholdersTest : public FilesOnDemandMountTest {
 protected:
  bool worker_names(const std::string& text) const {
    for (const auto& line : worker->lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  void stop_for(Stop stop) {
    switch (stop) {
      case Stop::Live:
        return;
      case Stop::Quit:
        ASSERT_TRUE(worker->stop());
        return;
      case Stop::Kill:
        worker->kill_now();
        sh("fusermount3 -u -z " + quoted(root));
        return;
    }
  }
};

// The file ends under the user's name, here and on the drive, as the same drive file (its id),
// with the drive's content of it; or, where the drive removed it, nowhere.
TEST_F(RenamedPlaceholdersTest, ARenamedFileNotOnTheDiskFollowsTheDrivesChangeUnderTheUsersName) {
  const std::vector<RenameCase> cases = {
      {"a rename through the mount, then a drive edit", Stop::Live, "live/a.bin", "live/a.bin", "live/b.bin",
       "live/b.bin", DriveChange::Edit},
      {"a folder rename through the mount, then a drive edit", Stop::Live, "tree/d/f.bin", "tree/d", "tree/e",
       "tree/e/f.bin", DriveChange::Edit},
      {"a rename after quit, then a drive edit", Stop::Quit, "quit/a.bin", "quit/a.bin", "quit/b.bin", "quit/b.bin",
       DriveChange::Edit},
      {"a rename after kill -9, then a drive move", Stop::Kill, "kill/a.bin", "kill/a.bin", "kill/b.bin", "kill/b.bin",
       DriveChange::Move},
      {"a rename through the mount, then a drive removal", Stop::Live, "gone/a.bin", "gone/a.bin", "gone/b.bin",
       "gone/b.bin", DriveChange::Remove},
  };
  const std::string first = content_of(100'000, 'x');
  const std::string edited = content_of(120'000, 'y');
  const auto drive_moved_to = [](const RenameCase& c) { return c.placed + ".moved"; };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(drive.put_file(c.placed, first));
  start();

  std::vector<std::string> ends;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RenameCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(attribute(root / c.placed, "user.vostal.content"), "none");
    stop_for(c.stop);
    // Through the mount while it runs, underneath while it does not.
    ASSERT_EQ(sh("mv " + quoted(root / c.renamed_from) + " " + quoted(root / c.renamed_to)).code, 0);
    switch (c.change) {
      case DriveChange::Edit:
        drive.put_file(c.placed, edited, 1800000000.0);
        break;
      case DriveChange::Move:
        ASSERT_TRUE(drive.move_file(c.placed, drive_moved_to(c)));
        break;
      case DriveChange::Remove:
        ASSERT_TRUE(drive.remove_file(c.placed));
        break;
    }
    if (c.stop != Stop::Live) start();
    const bool kept = c.change != DriveChange::Remove;
    const std::string wanted = c.change == DriveChange::Edit ? edited : first;

    // Nothing asks for a pass: the change here and the drive's each start one.
    const auto settled = [&] {
      worker->take_lines();
      if (drive.file(c.placed) || drive.file(drive_moved_to(c))) return false;
      if (!kept) return !drive.file(c.renamed_file) && !fs::exists(root / c.renamed_file);
      const auto there = drive.file(c.renamed_file);
      return there && there->id == ids[i] && drive.file_bytes(c.renamed_file) == wanted;
    };
    EXPECT_TRUE(within(kUnasked, settled))
        << ::testing::PrintToString(drive.file_paths()) << ::testing::PrintToString(worker->lines);
    if (kept) {
      EXPECT_EQ(sha_through_mount(root / c.renamed_file), sha_of(wanted));
      ends.push_back(c.renamed_file);
    }
    EXPECT_FALSE(fs::exists(root / c.placed));
    EXPECT_FALSE(fs::exists(root / drive_moved_to(c)));
    // A renamed folder goes by its new name on the drive too.
    EXPECT_TRUE(within(kUnasked, [&] { return std::ranges::count(drive.folders(), c.renamed_from) == 0; }))
        << ::testing::PrintToString(drive.folders());
    EXPECT_FALSE(worker_names("| problem")) << ::testing::PrintToString(worker->lines);
  }
  // Every file keeps one name, and nothing is left as a copy.
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(drive.file_paths(), ends);
}

}  // namespace
}  // namespace vostal
