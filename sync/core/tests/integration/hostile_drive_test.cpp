// A drive that claims more than the disk can take, and downloads left behind by contents
// the drive no longer has: one synced folder against the fake drive.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/content_hash.h"
#include "support/temp_dir.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HostileDriveTest : public ::testing::Test {
 protected:
  fs::path temp() { return pc.a.root() / ".vostal-tmp"; }

  TwoComputers pc;
};

// A listed size no disk holds: the file's problem, and not one byte written, whether the
// download starts fresh or resumes a part an earlier attempt left.
TEST_F(HostileDriveTest, ADownloadLargerThanTheFreeSpaceIsAProblemAndWritesNothing) {
  pc.drive.put_file("huge.bin", "small in truth");
  pc.drive.put_file("resumed.bin", "also small");
  pc.drive.put_file("fine.txt", "fine");
  pc.drive.claim_size("huge.bin", 1'000'000'000'000'000);
  pc.drive.claim_size("resumed.bin", 2'000'000'000'000'000);
  fs::create_directories(temp());
  const fs::path part = temp() / (sha_hex("also small") + ".part");
  write_file(part, "also");

  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  ASSERT_EQ(report->problems.size(), 2u);
  for (const auto& [path, text] : report->problems) {
    EXPECT_TRUE(path == "huge.bin" || path == "resumed.bin") << path;
    EXPECT_TRUE(text.starts_with("Not enough free space to fetch this file: it needs ")) << text;
  }
  EXPECT_EQ(report->fetched, 1u);
  EXPECT_EQ(pc.a.tree(), (Tree{{"fine.txt", "fine"}}));
  EXPECT_EQ(names_in(temp()), std::vector<std::string>{part.filename().string()});
  EXPECT_EQ(read_file(part), "also");
}

// At the end of a turn, every download its plan did not fetch goes: one whose content the
// drive no longer lists, and one whose content it still lists but no plan needs (a file in
// step here already, one over the size limit), as a turn cut short leaves them. Anything that
// is not a download stays.
TEST_F(HostileDriveTest, PartsTheTurnDidNotFetchAreClearedAtItsEnd) {
  const std::string big(2u << 20, 'b');
  pc.drive.put_file("big.bin", big);
  pc.drive.put_file("here.txt", "in step here");
  ASSERT_TRUE(pc.a.turn());
  ASSERT_EQ(pc.a.tree(), (Tree{{"big.bin", big}, {"here.txt", "in step here"}}));
  ASSERT_TRUE(pc.drive.remove_file("big.bin"));
  pc.drive.put_file("big.bin", big + "!");
  pc.a.change_config([](Config& c) { c.rules.max_mb = 1; });
  fs::create_directories(temp());
  for (const std::string& content : {big + "!", std::string("in step here"), std::string("nobody has this")}) {
    write_file(temp() / (sha_hex(content) + ".part"), content.substr(0, 4));
  }
  write_file(temp() / "notes.txt", "not a download");
  write_file(temp() / "NOTHEX.part", "not a content");

  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_EQ(report->big, 1u);
  EXPECT_EQ(report->fetched, 0u);
  EXPECT_EQ(names_in(temp()), (std::vector<std::string>{"NOTHEX.part", "notes.txt"}));
}

}  // namespace
}  // namespace vostal::testing
