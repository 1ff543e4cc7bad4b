// Folder identity on real folders and a real state.db: a fresh id, a lost or
// changed marker, a marker with white space, a lost database, and the case probe.
#include "engine/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "lib/state_db.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class FolderIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_state_db(dir_ / "state");
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
  }

  std::string stored_id() { return db_->meta_get("folder").value().value_or(""); }
  std::string missing_text() const {
    return "The vostal folder (" + root_.string() +
           ") is missing, or is not the folder this app set up. Nothing was changed.";
  }
  // Every entry below the root, for "nothing was created" checks.
  std::vector<fs::path> tree() const {
    std::vector<fs::path> all;
    if (fs::exists(root_))
      for (const auto& e : fs::recursive_directory_iterator(root_)) all.push_back(e.path());
    std::sort(all.begin(), all.end());
    return all;
  }

  testing::ScopedEnv no_forced_folding_{"VOSTAL_SYNC_FOLD", std::nullopt};
  TempDir dir_;
  fs::path root_ = dir_ / "Sync" / "deep";
  std::optional<StateDb> db_;
};

TEST_F(FolderIdentity, FreshFolderGetsA32HexMarkerEqualToTheStoredId) {
  auto fold = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_TRUE(fold) << fold.error().text;
  const std::string marker = read_file(root_ / ".vostal");
  EXPECT_EQ(marker.size(), 32u);
  EXPECT_EQ(marker.find_first_not_of("0123456789abcdef"), std::string::npos) << marker;
  EXPECT_EQ(stored_id(), marker);
  EXPECT_TRUE(fs::is_directory(root_ / ".vostal-tmp"));
  EXPECT_TRUE(fs::is_empty(root_ / ".vostal-tmp"));  // the probe is gone
  EXPECT_FALSE(*fold);                               // ext4 and friends keep letter case apart

  // A second folder gets another id.
  auto other_db = open_state_db(dir_ / "state2");
  ASSERT_TRUE(other_db);
  ASSERT_TRUE(check_folder_identity(system_file_system(), dir_ / "Other", *other_db));
  EXPECT_NE(read_file(dir_ / "Other" / ".vostal"), marker);
}

TEST_F(FolderIdentity, LostOrChangedMarkerFailsEveryCheckAndChangesNothing) {
  ASSERT_TRUE(check_folder_identity(system_file_system(), root_, *db_));
  const std::string id = stored_id();
  const std::string upper = [&] {
    std::string s = id;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();

  const std::optional<std::string> bad_markers[] = {
      std::nullopt,                     // deleted
      std::string(32, '0'),             // another id
      upper,                            // the id in other letter case
      "",                               // emptied
      id + std::string(5000, ' '),      // too long to be a marker
      std::string("\xff\xfe", 2) + id,  // not text
  };
  for (const auto& bad : bad_markers) {
    fs::remove(root_ / ".vostal");
    fs::remove_all(root_ / ".vostal-tmp");
    if (bad) write_file(root_ / ".vostal", *bad);
    const auto before = tree();
    for (int pass = 0; pass < 2; ++pass) {
      auto result = check_folder_identity(system_file_system(), root_, *db_);
      ASSERT_FALSE(result) << "accepted marker '" << bad.value_or("<none>") << "'";
      EXPECT_EQ(result.error().kind, ErrorKind::Message);
      EXPECT_EQ(result.error().text, missing_text());
      EXPECT_EQ(tree(), before);  // no marker written, no .vostal-tmp made
      if (bad) {
        EXPECT_EQ(read_file(root_ / ".vostal"), *bad);
      }
    }
    EXPECT_EQ(stored_id(), id);
  }

  // A deleted root is not made again either.
  fs::remove_all(dir_ / "Sync");
  auto result = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, missing_text());
  EXPECT_FALSE(fs::exists(dir_ / "Sync"));
}

TEST_F(FolderIdentity, MarkerIsNeverReadThroughALinkOrAFifo) {
  ASSERT_TRUE(check_folder_identity(system_file_system(), root_, *db_));
  const std::string id = stored_id();
  write_file(dir_ / "elsewhere", id);
  fs::remove(root_ / ".vostal");
  fs::create_symlink(dir_ / "elsewhere", root_ / ".vostal");
  auto linked = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, missing_text());

  fs::remove(root_ / ".vostal");
  ASSERT_EQ(mkfifo((root_ / ".vostal").c_str(), 0600), 0);
  auto fifo = check_folder_identity(system_file_system(), root_, *db_);  // must return, not block
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text, missing_text());
}

TEST_F(FolderIdentity, NewMarkerOrProbeNeverWrittenIntoAFifo) {
  // No id stored yet: the marker must be made, but a FIFO in its place is refused, not waited on.
  fs::create_directories(root_);
  ASSERT_EQ(mkfifo((root_ / ".vostal").c_str(), 0600), 0);
  auto marker = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_FALSE(marker);
  EXPECT_EQ(marker.error().kind, ErrorKind::Io);
  EXPECT_EQ(stored_id(), "");

  fs::remove(root_ / ".vostal");
  fs::create_directories(root_ / ".vostal-tmp");
  ASSERT_EQ(mkfifo((root_ / ".vostal-tmp" / "CaseProbe").c_str(), 0600), 0);
  auto probe = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind, ErrorKind::Io);
}

TEST_F(FolderIdentity, MarkerWithSurroundingWhiteSpaceMatches) {
  ASSERT_TRUE(check_folder_identity(system_file_system(), root_, *db_));
  const std::string id = stored_id();
  for (const std::string& marker : {id + "\n", id + "\r\n", "  " + id + " \t", "\u3000" + id + "\n\n"}) {
    write_file(root_ / ".vostal", marker);
    EXPECT_TRUE(check_folder_identity(system_file_system(), root_, *db_)) << marker;
    EXPECT_EQ(read_file(root_ / ".vostal"), marker);  // never rewritten
  }
}

TEST_F(FolderIdentity, LostDatabaseAdoptsTheExistingMarker) {
  fs::create_directories(root_);
  write_file(root_ / ".vostal", "0123456789abcdef0123456789abcdef\n");
  ASSERT_TRUE(check_folder_identity(system_file_system(), root_, *db_));
  EXPECT_EQ(stored_id(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read_file(root_ / ".vostal"), "0123456789abcdef0123456789abcdef\n");

  // A blank marker is replaced by a fresh id.
  auto fresh_db = open_state_db(dir_ / "fresh");
  ASSERT_TRUE(fresh_db);
  write_file(root_ / ".vostal", " \n");
  ASSERT_TRUE(check_folder_identity(system_file_system(), root_, *fresh_db));
  const std::string id = fresh_db->meta_get("folder").value().value_or("");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(read_file(root_ / ".vostal"), id);
}

TEST_F(FolderIdentity, FoldingForcedByTheEnvironmentEvenWhenEmpty) {
  setenv("VOSTAL_SYNC_FOLD", "", 1);
  auto forced = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(*forced);
  unsetenv("VOSTAL_SYNC_FOLD");
  auto plain = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
}

TEST_F(FolderIdentity, LeftoverLowerCaseProbeMeansFolding) {
  // A folder where "caseprobe" answers for "CaseProbe" is taken as folding.
  ASSERT_TRUE(check_folder_identity(system_file_system(), root_, *db_));
  write_file(root_ / ".vostal-tmp" / "caseprobe", "");
  auto fold = check_folder_identity(system_file_system(), root_, *db_);
  ASSERT_TRUE(fold);
  EXPECT_TRUE(*fold);
  EXPECT_FALSE(fs::exists(root_ / ".vostal-tmp" / "CaseProbe"));
}

}  // namespace
}  // namespace vostal
