// The checks of a new folder pair in their order, naming a pair to remove, and the skip
// list that takes a removed pair's place back.
#include "settings/folder_pairs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// home/ with Music (a pair's folder) and Pictures; the sync folder and the program's state
// folder outside home, under data/.
class NewPairChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home/Music/Live", "home/Pictures/2024", "data/Sync/sub", "data/state"})
      fs::create_directories(tmp / folder);
    testing::write_file(tmp / "home/notes.txt", "x");
    fs::create_directory_symlink(tmp / "home/Pictures", tmp / "home/link");
    config.root = tmp / "data/Sync";
    config.state_folder = tmp / "data/state";
    config.folders = {Pair{"a1", fs::canonical(tmp / "home/Music"), "Desk/Music", false}};
  }

  std::string at(const char* rel) const { return (tmp.path() / rel).string(); }

  TempDir tmp;
  Config config;
};

TEST_F(NewPairChecks, FirstFailingCheckGivesItsWord) {
  const std::optional<fs::path> home = fs::canonical(tmp / "home");
  const std::string pictures = at("home/Pictures");
  struct Case {
    std::string local, there, word;
  } cases[] = {
      {at("home/Missing"), "Desk/P", "folder"},
      {at("home/notes.txt"), "Desk/P", "folder"},
      {"/", "Desk/P", "folder"},
      {at("home"), "Desk/P", "folder"},
      {tmp.path().string(), "Desk/P", "folder"},  // holds the home folder
      {at("data/Sync"), "Desk/P", "inside"},
      {at("data/Sync/sub"), "Desk/P", "inside"},
      {at("data"), "Desk/P", "inside"},  // holds the sync folder
      {at("data/state"), "Desk/P", "inside"},
      {at("home/Music/Live"), "Desk/P", "inside"},
      // A folder that overlaps the sync folder is "inside" before its place is looked at.
      {at("data/Sync/sub"), "", "inside"},
      {pictures, "", "there"},
      {pictures, " / / ", "there"},
      {pictures, "Desk//P", "there"},
      {pictures, "Desk/..", "there"},
      {pictures, "Desk/Music", "taken"},
      {pictures, "Desk/Music/2024", "taken"},
      {pictures, "Desk", "taken"},
  };
  for (const auto& c : cases) {
    auto checked = check_new_pair(config, c.local, c.there, home);
    ASSERT_FALSE(checked) << c.local << " " << c.there;
    EXPECT_EQ(checked.error(), c.word) << c.local << " " << c.there;
  }
}

TEST_F(NewPairChecks, AcceptedPairIsCanonicalWithItsPlaceTrimmedAndComposed) {
  const std::optional<fs::path> home = fs::canonical(tmp / "home");
  struct Case {
    std::string local, there;
    fs::path stored_local;
    std::string stored_there;
  } cases[] = {
      {"  " + at("home/Pictures") + " \t", " /Desk/Pictures/ ", fs::canonical(tmp / "home/Pictures"), "Desk/Pictures"},
      // A place that only begins like another pair's is a place of its own.
      {at("home/Pictures/2024"), "Desk/Music2", fs::canonical(tmp / "home/Pictures/2024"), "Desk/Music2"},
      {at("home/link"), "Desk/Cafe\xCC\x81", fs::canonical(tmp / "home/Pictures"), "Desk/Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto checked = check_new_pair(config, c.local, c.there, home);
    ASSERT_TRUE(checked) << c.local << ": " << checked.error();
    EXPECT_EQ(checked->local, c.stored_local);
    EXPECT_EQ(checked->there, c.stored_there);
  }
  // The home folder itself is refused; without a home folder that check passes.
  const std::string pictures = at("home/Pictures");
  auto refused = check_new_pair(config, pictures, "Desk/H", fs::canonical(pictures));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "folder");
  EXPECT_TRUE(check_new_pair(config, pictures, "Desk/H", std::nullopt));
}

TEST(HomeFolder, HomeThenThePasswordDatabaseMadeCanonicalWhenItCanBe) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // USERPROFILE is no home on this system.
  testing::ScopedEnv profile("USERPROFILE", "/elsewhere");
  {
    testing::ScopedEnv home("HOME", (tmp / "link").string());
    EXPECT_EQ(home_folder(), fs::canonical(tmp / "real"));
  }
  {
    testing::ScopedEnv home("HOME", "/no/such/home");
    EXPECT_EQ(home_folder(), fs::path("/no/such/home"));
  }
  const fs::path database_home = testing::password_database_home();
  const fs::path expected = fs::exists(database_home) ? fs::canonical(database_home) : database_home;
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    testing::ScopedEnv home("HOME", unusable);
    EXPECT_EQ(home_folder(), expected);
  }
}

TEST(FindNamedPair, ByIdThenPlaceThenFolderAsWrittenThenResolved) {
  TempDir tmp;
  fs::create_directories(tmp / "Music");
  fs::create_directory_symlink(tmp / "Music", tmp / "tunes");
  const fs::path music = fs::canonical(tmp / "Music");
  const std::vector<Pair> pairs = {
      {"aaaaaaaaaaaa", "/home/u/Docs", "Desk/Docs", false},
      {"bbbbbbbbbbbb", music, "Desk/Music", true},
      {"Desk/Docs", "/home/u/Other", "Desk/Other", false},
      {"cccccccccccc", "/home/u/Docs2", "Desk/Docs", false},
  };
  struct Case {
    std::string named;
    std::optional<std::size_t> index;
  } cases[] = {
      {"bbbbbbbbbbbb", 1},
      {"bbbbbbbbbbbb//", 1},
      // An id wins over the place that reads the same in an earlier pair.
      {"Desk/Docs", 2},
      {"Desk/Music/", 1},
      {"Desk/Other", 2},
      {"/home/u/Docs", 0},
      {"/home/u//Docs/./", 0},
      {(tmp / "tunes").string(), 1},
      {"Desk", std::nullopt},
      {"/home/u", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_named_pair(pairs, c.named), c.index) << c.named;
}

TEST(SkipWithPlace, PlaceGoesInUnlessHeldAndReplacesWhatItHolds) {
  using List = std::vector<std::string>;
  struct Case {
    List skip;
    std::string there;
    List after;
  } cases[] = {
      {{}, "Desk/Music", {"Desk/Music"}},
      {{"x", "Desk"}, "Desk/Music", {"x", "Desk"}},  // held: left as it was, unsorted
      {{"Desk/Music"}, "Desk/Music", {"Desk/Music"}},
      {{"z", "Desk/Music/Live", "Desk/Music/Old", "Desk/Musical"}, "Desk/Music", {"Desk/Music", "Desk/Musical", "z"}},
      {{"b", "a"}, "", {"b", "a"}},  // a pair without a place adds no empty entry
  };
  for (const auto& c : cases) EXPECT_EQ(skip_with_place(c.skip, c.there), c.after) << c.there;
}

}  // namespace
}  // namespace vostal
