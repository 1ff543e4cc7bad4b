// The tests of a new place for the sync folder, in their order, on real folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rename.h"
#include "setup/move_checks.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Each test builds a fresh tree: the root home/vostal with a subfolder, a state folder, pair p1
// with a folder inside it, an empty target "away", and "deep", under which pair p2 lies at
// deep/vostal/x.
class MoveChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "home/vostal/sub");
    fs::create_directories(tmp / "state");
    fs::create_directories(tmp / "pair/inner");
    fs::create_directories(tmp / "away");
    fs::create_directories(tmp / "deep");
    config.root = tmp / "home/vostal";
    config.state_folder = tmp / "state";
    config.folders = {Pair{"p1", tmp / "pair", "Pair", false}, Pair{"p2", tmp / "deep/vostal/x", "Deep", false}};
  }

  // An empty string means the place was accepted; otherwise the refusal's word.
  std::string refusal(const fs::path& picked) {
    auto plan = plan_move(config, picked);
    return plan ? "" : plan.error().text;
  }

  TempDir tmp;
  Config config;
};

TEST_F(MoveChecks, EachPlaceThatCannotWorkGetsItsWord) {
  fs::create_directories(tmp / "full/vostal");
  write_file(tmp / "full/vostal/note.txt", "x");
  fs::create_directories(tmp / "filed");
  write_file(tmp / "filed/vostal", "a file of that name");
  write_file(tmp / "plain.txt", "not a folder");
  // A link to the root's parent, to show the check compares resolved places.
  fs::create_directory_symlink(tmp / "home", tmp / "home-link");

  struct Case {
    fs::path picked;
    std::string word;
  } cases[] = {
      {tmp / "nowhere", "folder"},     {tmp / "plain.txt", "folder"},
      {tmp / "home", "same"},          {tmp / "home-link", "same"},  // the same place through a link
      {tmp / "home/vostal", "inside"}, {tmp / "home/vostal/sub", "inside"},
      {tmp / "state", "inside"},       {tmp / "pair/inner", "inside"},
      {tmp / "deep", "inside"},  // the moved folder would hold a pair
      {tmp / "full", "exists"},        {tmp / "filed", "exists"},
  };
  // Picking "deep" would put the root at deep/vostal, which would then hold p2; picking "full"
  // finds a non-empty vostal there and "filed" finds a file of that name.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.picked), c.word) << c.picked;
  // A refusal touches nothing at the picked place.
  EXPECT_TRUE(fs::exists(tmp / "full/vostal/note.txt"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "filed/vostal"));
}

TEST_F(MoveChecks, ARootWithoutANameCannotMove) {
  // Neither "/" nor a path ending in ".." has a last name to carry to the new place, so the move
  // is refused as "folder".
  for (const fs::path& root : {fs::path("/"), tmp / "home/vostal/.."}) {
    config.root = root;
    EXPECT_EQ(refusal(tmp / "away"), "folder") << root;
  }
  // A trailing slash or "." is skipped when taking the last name.
  EXPECT_EQ(last_component("/a/b/"), fs::path("b"));
  EXPECT_EQ(last_component("/a/b/."), fs::path("b"));
}

TEST_F(MoveChecks, AnEmptyFolderOfTheNameMakesRoomAndTheFolderMovesWhole) {
  // An empty folder of the same name at the target does not count as "exists".
  fs::create_directories(tmp / "away/vostal");
  write_file(tmp / "home/vostal/sub/a.txt", "kept");
  fs::path saved;
  auto moved = move_sync_folder(config, tmp / "away", RenameFolder(rename_no_replace),
                                [&](const fs::path& root) -> Result<void> {
                                  saved = root;
                                  return {};
                                });
  ASSERT_TRUE(moved) << moved.error();
  // The new root is the canonical form of the picked place with the root's last name, "vostal",
  // appended.
  EXPECT_EQ(*moved, fs::canonical(tmp / "away") / "vostal");
  EXPECT_EQ(saved, *moved);
  EXPECT_EQ(testing::read_file(*moved / "sub/a.txt"), "kept");
  EXPECT_FALSE(fs::exists(tmp / "home/vostal"));
}

TEST_F(MoveChecks, AFailedRenameOrSaveIsRefusedWithItsWord) {
  // Builds a rename that always fails with the given errno, without touching the disk.
  auto failing = [](int error) {
    return [error](const fs::path&, const fs::path&) -> Result<void> { return fail(SyncError::io(error)); };
  };
  auto unused = [](const fs::path&) -> Result<void> {
    ADD_FAILURE() << "nothing to save after a failed rename";
    return {};
  };
  // EXDEV, a rename across file systems, gives "disk"; another error such as EACCES gives
  // "folder".
  EXPECT_EQ(move_sync_folder(config, tmp / "away", failing(EXDEV), unused).error(), "disk");
  EXPECT_EQ(move_sync_folder(config, tmp / "away", failing(EACCES), unused).error(), "folder");

  // Here the rename succeeds and the save fails: the save's own message is returned and the folder
  // is not moved back.
  auto moved = move_sync_folder(config, tmp / "away", RenameFolder(rename_no_replace),
                                [](const fs::path&) -> Result<void> { return fail(SyncError::message("no room")); });
  EXPECT_EQ(moved.error(), "no room");
  EXPECT_TRUE(fs::is_directory(tmp / "away/vostal")) << "the folder stays at its new place";
}

}  // namespace
}  // namespace vostal
