// Renames that refuse an occupied target, replacing renames, and file times to the nanosecond.
#include "platform/rename.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_times.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The refused rename reports an Io error carrying EEXIST and changes neither file. Afterwards the
// same source moves to a free name.
TEST(RenameTest, NoReplaceLeavesAnOccupiedTargetAndTheSourceAlone) {
  TempDir dir;
  write_file(dir / "a", "mine");
  write_file(dir / "b", "theirs");
  auto moved = rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, ErrorKind::Io);
  EXPECT_EQ(moved.error().os_code, EEXIST);
  EXPECT_EQ(read_file(dir / "a"), "mine");
  EXPECT_EQ(read_file(dir / "b"), "theirs");

  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "c"), "mine");
}

// The replacing rename overwrites the target's content and leaves no source behind.
TEST(RenameTest, ReplaceGoesOverTheTarget) {
  TempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  ASSERT_TRUE(rename_replace(dir / "a", dir / "b"));
  EXPECT_EQ(read_file(dir / "b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

// Identity, not content, decides. A hard link is the same file; an equal copy is not, and a
// missing path is not either. sync_folder succeeds on an existing folder and fails on a missing
// one.
TEST(RenameTest, SameFileMeansOneInode) {
  TempDir dir;
  write_file(dir / "a", "x");
  write_file(dir / "b", "x");
  std::filesystem::create_hard_link(dir / "a", dir / "link");
  EXPECT_TRUE(same_file(dir / "a", dir / "link"));
  EXPECT_FALSE(same_file(dir / "a", dir / "b"));
  EXPECT_FALSE(same_file(dir / "a", dir / "missing"));
  EXPECT_TRUE(sync_folder(dir.path()));
  EXPECT_FALSE(sync_folder(dir / "missing"));
}

TEST(FileTimesTest, WriteTimeKeepsNanosecondsAndTimesBefore1970) {
  TempDir dir;
  write_file(dir / "f", "x");
  struct Case {
    std::int64_t nanos;
    std::int64_t sec;
    long nsec;
  };
  // Negative times keep nanoseconds in [0, 1e9). For example, -1.5 s is stored as -2 s plus
  // 500000000 ns.
  for (Case c : {Case{1'700'000'000'123'456'789, 1'700'000'000, 123'456'789}, Case{0, 0, 0},
                 Case{-1'500'000'000, -2, 500'000'000}}) {
    ASSERT_TRUE(set_write_time(dir / "f", c.nanos));
    struct stat st;
    ASSERT_EQ(::lstat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.sec) << c.nanos;
    EXPECT_EQ(st.st_mtim.tv_nsec, c.nsec) << c.nanos;
  }
  // Setting the time on a missing file reports failure.
  EXPECT_FALSE(set_write_time(dir / "missing", 0));
}

}  // namespace
}  // namespace vostal
