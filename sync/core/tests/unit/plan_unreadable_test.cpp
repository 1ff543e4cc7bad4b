// A local file the plan cannot hash is noted for the user: as one that can't be read, or, where
// the disk underneath is full, in the system's own words.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/faulty_file_system.h"
#include "support/plan_fixture.h"

namespace vostal {
namespace {

using testing::Age;
using testing::DiskOp;
using testing::FaultyFileSystem;
using testing::PlanFixture;

TEST(PlanUnreadable, AFileThatCannotBeHashedIsNotedWithWhy) {
  struct Case {
    int error;
    std::string note;
  };
  const Case cases[] = {
      {EIO, "a.txt: This file can't be read."},
      {EACCES, "a.txt: This file can't be read."},
      {ENOSPC, "a.txt: No space left on device (os error 28)"},
      {EDQUOT, "a.txt: Disk quota exceeded (os error 122)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    PlanFixture f;
    f.base_row({"a.txt", "v1"});
    f.drive_row({"a.txt", "v1"});
    f.local({"a.txt", "changed here", Age::Touched});
    FaultyFileSystem disk;
    disk.fail_always(DiskOp::OpenRegular, f.root / "a.txt", c.error);
    PlanOutcome outcome = plan_from_sides(f.inputs(), disk, f.clock);
    EXPECT_EQ(f.notes(outcome.plan), c.note);
    EXPECT_EQ(f.items(outcome.plan), "");
  }
}

}  // namespace
}  // namespace vostal
