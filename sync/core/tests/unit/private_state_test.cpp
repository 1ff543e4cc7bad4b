// The state folders and the files that hold the settings, the sign-in and a folder's state are
// private to the user from the moment they exist, whatever the umask; folders that exist stay as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/tokens.h"
#include "lib/config.h"
#include "lib/state_db.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Everything is made under umask 000, where a default mode would let any local user in.
class PrivateState : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ::umask(0); }
  void TearDown() override { ::umask(saved_); }
  mode_t saved_ = 0;
};

Config minimal_config(const fs::path& state) {
  Config c;
  c.root = "/r";
  c.server = "https://s";
  c.account = "https://a";
  c.device = "pc";
  c.lang = "en";
  c.state_folder = state;
  return c;
}

struct Creator {
  const char* name;
  // Makes its files in the folder; the names of the files it made.
  std::function<std::vector<std::string>(const fs::path& folder)> make;
};

const Creator creators[] = {
    {"save_config",
     [](const fs::path& folder) {
       EXPECT_TRUE(save_config(minimal_config(folder)));
       return std::vector<std::string>{"config.json"};
     }},
    {"open_state_db",
     [](const fs::path& folder) {
       auto db = open_state_db(folder);
       EXPECT_TRUE(db);
       if (db) {
         EXPECT_TRUE(db->meta_set("k", "v"));
         // The journal files exist only while the database is open.
         EXPECT_EQ(mode_of(folder / "state.db-wal"), 0600u);
         EXPECT_EQ(mode_of(folder / "state.db-shm"), 0600u);
       }
       return std::vector<std::string>{"state.db"};
     }},
    {"save_tokens",
     [](const fs::path& folder) {
       EXPECT_TRUE(save_tokens({"id", "access", "refresh"}, folder));
       return std::vector<std::string>{"tokens.json", "tokens.lock"};
     }},
};

TEST_F(PrivateState, NewFoldersAndFilesAreTheUsersOnly) {
  for (const auto& creator : creators) {
    SCOPED_TRACE(creator.name);
    TempDir dir;
    // A pair's state folder, two levels below a state folder that is not there yet.
    const fs::path state = dir / "state";
    const fs::path pair = state / "folders" / "0123456789ab";
    for (const std::string& name : creator.make(pair)) {
      EXPECT_EQ(mode_of(pair / name), 0600u) << name;
    }
    EXPECT_EQ(mode_of(pair), 0700u);
    EXPECT_EQ(mode_of(state / "folders"), 0700u);
    EXPECT_EQ(mode_of(state), 0700u);
  }
}

TEST_F(PrivateState, FoldersThatExistKeepTheirRights) {
  for (const auto& creator : creators) {
    SCOPED_TRACE(creator.name);
    TempDir dir;
    const fs::path chosen = dir / "chosen";
    ASSERT_EQ(::mkdir(chosen.c_str(), 0755), 0);
    for (const std::string& name : creator.make(chosen)) {
      EXPECT_EQ(mode_of(chosen / name), 0600u) << name;
    }
    EXPECT_EQ(mode_of(chosen), 0755u);
  }
}

}  // namespace
}  // namespace vostal
