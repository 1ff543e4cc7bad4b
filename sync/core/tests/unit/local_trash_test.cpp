// The folder's own trash: by day and relative path, and never over a file already kept there.
#include "engine/local_trash.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(LocalTrashTest, KeptByDayUnderTheRelativePathWithNumbersOnAClash) {
  // The day folder's name comes from the clock, so fixing the time zone to UTC makes the expected
  // folder the same on every machine.
  testing::use_utc_time_zone();
  TempDir state;
  TempDir root;
  FakeClock clock(1'772'712'000'000'000'000);  // 2026-03-05
  const fs::path day = state / "trash" / "2026-03-05";
  EXPECT_EQ(local_trash_target(state.path(), "d/a.txt", clock), day / "d" / "a.txt");

  // Each pass writes a new file at the same relative path and trashes it: the first keeps its
  // name, later ones get " (2)", " (3)" instead of overwriting.
  for (const char* content : {"one", "two", "three"}) {
    write_file(root / "d" / "a.txt", content);
    ASSERT_TRUE(move_to_local_trash(system_file_system(), state.path(), "d/a.txt", root / "d" / "a.txt", clock));
    EXPECT_FALSE(fs::exists(root / "d" / "a.txt"));
  }
  EXPECT_EQ(read_file(day / "d" / "a.txt"), "one");
  EXPECT_EQ(read_file(day / "d" / "a.txt (2)"), "two");
  // A move from a missing source fails as Io and leaves every copy already kept untouched, as the
  // check below shows.
  auto last = move_to_local_trash(system_file_system(), state.path(), "d/a.txt", root / "missing", clock);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().kind, ErrorKind::Io);
  EXPECT_EQ(read_file(day / "d" / "a.txt (3)"), "three");
}

TEST(LocalTrashTest, APathThatClimbsOutIsRefused) {
  TempDir state;
  TempDir root;
  write_file(root / "a.txt", "x");
  // A relative path with ".." is refused before anything moves, so the source stays where it was.
  auto moved = move_to_local_trash(system_file_system(), state.path(), "../a.txt", root / "a.txt", system_clock());
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_file(root / "a.txt"), "x");
}

}  // namespace
}  // namespace vostal
