// The settings screen's folder list from the sums the state database keeps is the list
// counted from every row of the listing, over a varied drive written in every way the
// listing is written: upserts, moves, a path taken over, deletes, a whole new listing,
// another program's writes and a file made before the sums were kept.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/state_db.h"
#include "settings/folder_summaries.h"
#include "support/temp_dir.h"

namespace vostal {

void PrintTo(const FolderSummary& f, std::ostream* os) {
  *os << "{" << f.path << ", " << f.size << ", " << f.files << "}";
}

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMax = UINT64_MAX;

void run_elsewhere(const fs::path& file, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close_v2(raw);
}

// Both ways of building the list agree, for a few skip lists and pairs.
void expect_same_lists(StateDb& db) {
  auto rows = db.remote_all();
  ASSERT_TRUE(rows);
  auto counted = db.remote_folders();
  ASSERT_TRUE(counted);
  const std::set<std::string> dirs = {"a", "a/b", "a/b/c", "empty", "q/r"};
  const std::vector<std::vector<std::string>> skips = {{}, {"a/b", "deep/er/still", "zz"}};
  const std::vector<std::vector<Pair>> pairs = {{}, {Pair{"p1", "/home/u/P", "big/one", false}}};
  for (const auto& skip : skips) {
    for (const auto& pair : pairs) {
      EXPECT_EQ(folder_summaries(*counted, dirs, skip, pair), folder_summaries(*rows, dirs, skip, pair));
    }
  }
}

TEST(SettingsFolderSums, TheKeptSumsListWhatCountingEveryRowLists) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "state" / "state.db";
  auto db = open_state_db(dir.path() / "state");
  ASSERT_TRUE(db) << db.error().text;
  const std::vector<RemoteEntry> files = {
      {"1", "top.txt", 5, 1.0, std::nullopt},
      {"2", "a/one.txt", 7, 1.0, "s"},
      {"3", "a/b/two.txt", 11, 1.0, std::nullopt},
      {"4", "a/b/c/d/deep.txt", (std::uint64_t{1} << 32) - 1, 1.0, std::nullopt},
      {"5", "/lead.txt", 3, 1.0, std::nullopt},
      {"6", "a//twice.txt", std::uint64_t{1} << 32, 1.0, std::nullopt},
      {"7", "ü/ß/файл.txt", 13, 1.0, std::nullopt},
      {"8", "big/one/x.bin", kMax, 1.0, std::nullopt},
      {"9", "big/two/x.bin", kMax - 1, 1.0, std::nullopt},
      {"10", "big/two/y.bin", std::uint64_t{1} << 63, 1.0, std::nullopt},
      {"11", "trail/", 2, 1.0, std::nullopt},
      {"12", "a/b/zero", 0, 1.0, std::nullopt},
  };
  for (const auto& f : files) ASSERT_TRUE(db->remote_upsert(f));
  expect_same_lists(*db);

  // Moved to another folder, resized, a path taken over by another file, removed both ways.
  ASSERT_TRUE(db->remote_upsert({"2", "big/two/one.txt", 70, 1.0, std::nullopt}));
  ASSERT_TRUE(db->remote_upsert({"3", "a/b/two.txt", kMax, 1.0, std::nullopt}));
  ASSERT_TRUE(db->remote_upsert({"13", "a/b/c/d/deep.txt", 1, 1.0, std::nullopt}));
  ASSERT_TRUE(db->remote_delete_path("ü/ß/файл.txt"));
  ASSERT_TRUE(db->remote_delete_id("5"));
  expect_same_lists(*db);

  // A whole new listing, with an id twice, then the usual writes again.
  ASSERT_TRUE(db->remote_replace_all({{"20", "n/m/a.txt", 4, 1.0, std::nullopt},
                                      {"21", "n/b.txt", kMax, 1.0, std::nullopt},
                                      {"20", "n/m/again.txt", 6, 1.0, std::nullopt}}));
  expect_same_lists(*db);
  ASSERT_TRUE(db->remote_upsert({"22", "n/m/c.txt", 9, 1.0, std::nullopt}));
  ASSERT_TRUE(db->remote_delete_id("21"));
  expect_same_lists(*db);

  // Another program's writes.
  run_elsewhere(file,
                "INSERT INTO remote(id, path, size, mtime) VALUES('30', 'o/p/q.txt', 8, 1);"
                "DELETE FROM remote WHERE path='n/m/c.txt';"
                "UPDATE remote SET path='o/moved.txt', size=3 WHERE id='20';");
  expect_same_lists(*db);
}

TEST(SettingsFolderSums, AFileMadeBeforeTheSumsWereKeptIsCountedOnOpening) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "state");
  run_elsewhere(dir.path() / "state" / "state.db",
                "CREATE TABLE remote(id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, "
                "mtime REAL NOT NULL, sha TEXT);"
                "INSERT INTO remote VALUES('1', 'a/b/c.txt', 5, 1, NULL), ('2', 'a/d.txt', -1, 1, NULL),"
                " ('3', 'x.txt', 2, 1, NULL);");
  auto db = open_state_db(dir.path() / "state");
  ASSERT_TRUE(db) << db.error().text;
  expect_same_lists(*db);
  auto counted = db->remote_folders();
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->size(), 2u);  // "a" and "a/b"
}

}  // namespace
}  // namespace vostal
