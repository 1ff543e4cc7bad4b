// The file systems the tests put under a turn: one that folds letter case over the real
// disk and one that fails where it is told. Both must behave as the computers they
// stand for, or the turns tested on them prove nothing.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "support/case_folding_file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

// Lists through std::filesystem, bypassing the case-folding layer, so it shows the names as stored
// on disk. Sorting removes any dependence on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Lists through the FileSystem under test. next yields an error or a bool: false means the end. A
// folder that fails to open is recorded as a test failure and gives an empty list.
std::vector<std::string> listed(FileSystem& disk, const fs::path& folder) {
  std::vector<std::string> names;
  auto listing = disk.open(folder);
  EXPECT_TRUE(listing);
  if (!listing) return names;
  ListedEntry entry;
  while (true) {
    auto more = (*listing)->next(entry);
    // Stops on an error as well as at the end, so a listing that breaks yields the names read so
    // far.
    if (!more || !*more) break;
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CaseFoldingFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(at("Docs/Doc.txt"), "stored");
    write_file(at("Docs/Other.txt"), "other");
  }
  fs::path at(const std::string& relative) const { return dir / "root" / relative; }

  TempDir dir;
  // Declared after dir, because members are built in declaration order and this one needs dir's
  // path.
  CaseFoldingFileSystem disk{dir / "root"};
};

TEST_F(CaseFoldingFileSystemTest, EveryPartOfAPathFindsTheEntryInOtherCapitals) {
  // Each existing component takes its stored capitals. Components that do not exist yet, such as
  // "new.txt" and "NEW", keep the spelling given.
  EXPECT_EQ(disk.resolve(at("docs/doc.TXT")), at("Docs/Doc.txt"));
  EXPECT_EQ(disk.resolve(at("DOCS/new.txt")), at("Docs/new.txt"));
  EXPECT_EQ(disk.resolve(at("docs/NEW/deeper.txt")), at("Docs/NEW/deeper.txt"));
  EXPECT_EQ(disk.resolve(dir / "ROOT"), dir / "ROOT") << "above its folder the disk keeps case";
  auto read = disk.read_small(at("DOCS/DOC.TXT"), 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "stored");
  EXPECT_TRUE(disk.same_file(at("docs/doc.txt"), at("Docs/Doc.txt")));
  EXPECT_TRUE(disk.something_at(at("docs/other.TXT")));
}

TEST_F(CaseFoldingFileSystemTest, MakingAFileUnderOtherCapitalsReachesTheOneThere) {
  // With O_EXCL, the name in other capitals resolves to the existing Doc.txt, so creation fails
  // with EEXIST.
  auto made = disk.open_regular(at("docs/doc.txt"), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().os_code, EEXIST);
  // Sub is made inside the existing Docs rather than in a second folder named DOCS.
  ASSERT_TRUE(disk.make_folders(at("DOCS/Sub")));
  EXPECT_EQ(names_in(at("Docs")), (std::vector<std::string>{"Doc.txt", "Other.txt", "Sub"}));
  EXPECT_EQ(listed(disk, at("docs")), (std::vector<std::string>{"Doc.txt", "Other.txt", "Sub"}));
}

TEST_F(CaseFoldingFileSystemTest, RenamesChangeCapitalsButNeverGoOverAnotherEntry) {
  // A target that differs from the source only in capitals is accepted despite no-replace, and the
  // disk then stores the new spelling.
  ASSERT_TRUE(disk.rename_no_replace(at("Docs/Doc.txt"), at("docs/doc.txt")));
  EXPECT_EQ(names_in(at("Docs")), (std::vector<std::string>{"Other.txt", "doc.txt"}));

  // A different entry whose name differs only in capitals counts as taken.
  auto onto_other = disk.rename_no_replace(at("Docs/doc.txt"), at("Docs/OTHER.txt"));
  ASSERT_FALSE(onto_other);
  EXPECT_EQ(onto_other.error().os_code, EEXIST);

  write_file(at("incoming"), "new content");
  // Replacing through other capitals overwrites doc.txt and keeps its stored name rather than
  // taking DOC.TXT.
  ASSERT_TRUE(disk.rename_replace(at("incoming"), at("docs/DOC.TXT")));
  EXPECT_EQ(names_in(at("Docs")), (std::vector<std::string>{"Other.txt", "doc.txt"}));
  EXPECT_EQ(read_file(at("Docs/doc.txt")), "new content");

  ASSERT_TRUE(disk.remove(at("DOCS/OTHER.TXT")));
  ASSERT_TRUE(disk.remove(at("docs/doc.txt")));
  // Succeeds only because both files inside were removed first.
  ASSERT_TRUE(disk.remove_if_empty(at("docs")));
  EXPECT_FALSE(fs::exists(at("Docs")));
}

TEST(FaultyFileSystemTest, FailsTheChosenCallOnceOrAlwaysAndRecordsEveryCall) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "sub/b.txt", "b");
  FaultyFileSystem disk;
  // The fault strikes EntryAt on any path (nullopt), and only on its second call. fail_always
  // fails every ReadSmall of a.txt and no other file.
  disk.inject({DiskOp::EntryAt, ENOSPC, std::nullopt, 2});
  disk.fail_always(DiskOp::ReadSmall, dir / "a.txt", EACCES);

  EXPECT_TRUE(disk.entry_at(dir / "a.txt"));
  auto second = disk.entry_at(dir / "a.txt");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_code, ENOSPC);
  EXPECT_TRUE(disk.entry_at(dir / "a.txt")) << "a fault for once is gone after it struck";
  for (int i = 0; i < 2; ++i) {
    auto read = disk.read_small(dir / "a.txt", 10);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().os_code, EACCES);
  }
  EXPECT_TRUE(disk.read_small(dir / "sub/b.txt", 10));

  const std::vector<DiskCall> recorded = disk.calls();
  // Failed calls are recorded too: three entry_at calls, two reads of a.txt, then one of b.txt.
  // Index 3 is the first read.
  ASSERT_EQ(recorded.size(), 6u);
  EXPECT_EQ(recorded[3], (DiskCall{DiskOp::ReadSmall, dir / "a.txt", {}}));

  // Replaying the same calls with the fault of one recorded call fails that call alone.
  disk.clear_faults();
  disk.clear_calls();
  // Index 2 is the third recorded call, the third entry_at, so only the third call of the replay
  // fails.
  disk.inject(fault_at_call(recorded, 2, EXDEV));
  EXPECT_TRUE(disk.entry_at(dir / "a.txt"));
  EXPECT_TRUE(disk.entry_at(dir / "a.txt"));
  EXPECT_FALSE(disk.entry_at(dir / "a.txt"));
  EXPECT_TRUE(disk.entry_at(dir / "a.txt"));
}

TEST(FaultyFileSystemTest, ListingsOfSubfoldersCountAsListingsAndCanBreakHalfway) {
  TempDir dir;
  for (int i = 0; i < 4; ++i) write_file(dir / "sub" / ("f" + std::to_string(i)), "x");
  FaultyFileSystem disk;
  // After two entries, next fails once with EIO. The loop below goes on and the listing still
  // yields all four.
  disk.fail_listing_after(dir / "sub", 2, EIO);
  auto top = disk.open(dir.path());
  ASSERT_TRUE(top);
  auto sub = (*top)->open_subfolder("sub");
  ASSERT_TRUE(sub);
  int entries = 0;
  int errors = 0;
  ListedEntry entry;
  while (true) {
    auto more = (*sub)->next(entry);
    if (!more) {
      EXPECT_EQ(more.error().os_code, EIO);
      EXPECT_EQ(entries, 2);
      ++errors;
      // Continuing after the error checks that the listing resumes instead of ending.
      continue;
    }
    if (!*more) break;
    ++entries;
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(entries, 4);
  // Opening a subfolder from an open listing is recorded as its own List call on the subfolder's
  // path.
  EXPECT_EQ(disk.calls(), (std::vector<DiskCall>{{DiskOp::List, dir.path(), {}}, {DiskOp::List, dir / "sub", {}}}));
}

}  // namespace
}  // namespace vostal::testing
