// The "settings" answer's folder list, whether from the sums state.db keeps or counted from
// every row, is byte for byte the list counted the way it was before sums were kept, over
// a varied drive written in every way the listing is written: upserts, moves, a path taken
// over, deletes, a whole new listing, and a file made before the sums were kept; and its
// text is the JSON writer's, escapes and broken UTF-8 included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ground/path_text.h"
#include "lib/computers.h"
#include "lib/state_db.h"
#include "settings/folder_summaries.h"
#include "support/app_fixture.h"
#include "support/state_files.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Sizes at and near this value make the folder sums saturate.
constexpr std::uint64_t kMax = UINT64_MAX;

// The folder list as it was counted before state.db kept sums: every row read into a list,
// each file added to a map under its first two folders.
Json reference_folders(const std::vector<RemoteEntry>& remote, const std::set<std::string>& dirs,
                       const std::vector<std::string>& skip, const std::vector<Pair>& pairs) {
  // Counters start at zero, so a folder added by try_emplace below is listed with size 0 and files
  // 0.
  struct Counters {
    std::uint64_t size = 0;
    std::uint64_t files = 0;
  };
  std::map<std::string, Counters> folders;
  // Each file counts toward at most two folders: "a/b/c/d/deep.txt" finds its first slash at 1,
  // giving "a", then the next at 3, giving "a/b"; "top.txt" has no slash and counts toward none,
  // while "a//twice.txt" counts toward "a" and "a/".
  for (const auto& file : remote) {
    std::string_view path = file.path;
    std::size_t slash = 0;
    for (std::size_t level = 1; level <= 2; ++level) {
      slash = path.find('/', level == 1 ? 0 : slash + 1);
      if (slash == std::string_view::npos) break;
      Counters& counters = folders[std::string(path.substr(0, slash))];
      // The size add saturates instead of wrapping: in "big", kMax plus kMax - 1 stays at
      // UINT64_MAX.
      counters.size = counters.size > UINT64_MAX - file.size ? UINT64_MAX : counters.size + file.size;
      counters.files += 1;
    }
  }
  // Only known folders with fewer than two slashes are listed, so "a/b/c" never appears by itself;
  // try_emplace leaves any counts from files untouched.
  for (const auto& dir : dirs) {
    if (std::count(dir.begin(), dir.end(), '/') < 2) folders.try_emplace(dir);
  }
  // Skip entries are listed at any depth, such as "deep/er/still", even when no file lies in them.
  for (const auto& entry : skip) folders.try_emplace(entry);
  std::erase_if(folders, [&](const auto& item) {
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const Pair& p) { return drive_path_lies_in(item.first, p.there); });
  });
  Json out = Json::array();
  // std::map walks its keys in byte order, so the list comes out sorted by path, with each
  // folder's keys in the order path, size, files.
  for (const auto& [path, counters] : folders) {
    Json folder = Json::object();
    folder["path"] = path;
    folder["size"] = counters.size;
    folder["files"] = counters.files;
    out.push_back(folder);
  }
  return out;
}

// Written as the command handler writes answers: broken UTF-8 as U+FFFD.
std::string answer_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class SettingsFolderSums : public testing::AppTest {
 protected:
  void SetUp() override {
    app->sync_roots_supported = false;
    set_up([](Config& config) {
      config.device = "Desk";
      // Twice over, and one entry before every folder in byte order.
      config.skip = {"a/b", "deep/er/still", "zz", "big/one/x", "ü", "zz", "!first", "a/b"};
      config.folders = {Pair{"p1", "/home/u/P", "big/one", false}, Pair{"p2", "/home/u/Q", "n/m", true},
                        Pair{"p3", "/home/u/R", "./q//r/", false}};
    });
    // The computers file is written before any answer is built, because effective_skip reads it to
    // settle the skip list.
    testing::write_computers(state, {"Desk", "Laptop"});
    auto opened = open_state_db(state);
    ASSERT_TRUE(opened) << opened.error().text;
    db.emplace(std::move(*opened));
    // The known folders include ones past the second level and non-ASCII names, so the level rule
    // and byte ordering both get exercised.
    for (const char* dir : {"a", "a/b", "a/b/c", "empty", "q/r", "ü/ß", "Laptop"}) ASSERT_TRUE(db->dirs_add(dir));
  }

  // The answer's bytes up to "skip" are the reference list's.
  void expect_reference_answer(const char* step) {
    SCOPED_TRACE(step);
    auto config = load_config(state);
    ASSERT_TRUE(config);
    auto rows = db->remote_all();
    ASSERT_TRUE(rows);
    auto dirs = db->dirs_all();
    ASSERT_TRUE(dirs);
    // The expected skip is the one effective_skip derives from config.json and the computers file,
    // not the raw list in config.json.
    const auto skip = effective_skip(*config, computers_list(state), "Desk");
    const std::string expected = "{\"folders\":" + answer_text(reference_folders(*rows, *dirs, skip, config->folders)) +
                                 ",\"skip\":" + answer_text(Json(skip)) + ",";
    const CommandReply reply = call("settings").value();
    ASSERT_TRUE(reply.ok) << reply.body;
    // Only the prefix through the comma after skip is compared; the rest of the settings answer is
    // not checked here.
    EXPECT_EQ(reply.body.substr(0, expected.size()), expected);
  }

  // Keeps the sums, then writes: what the answer lists must follow the write, then the sums
  // kept again.
  template <class Write>
  void after(const char* step, Write write) {
    // Sums are kept before the write, so the write itself must update them; keeping them again
    // afterwards must give the same answer.
    ASSERT_TRUE(db->keep_folder_sums());
    ASSERT_TRUE(db->meta_get("folder_sums").value());
    write();
    expect_reference_answer(step);
    ASSERT_TRUE(db->keep_folder_sums());
    expect_reference_answer(step);
  }

  std::optional<StateDb> db;
};

TEST_F(SettingsFolderSums, TheAnswerListsWhatCountingEveryRowListedAfterEveryKindOfWrite) {
  expect_reference_answer("no rows");
  // The rows mix sizes at and around 2^32, 2^63 and kMax, leading, doubled and trailing slashes,
  // paths in pairs' places, quotes, control bytes and broken UTF-8, whose text must match the JSON
  // writer's replacement output.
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
      {"13", "a b/c.txt", 17, 1.0, std::nullopt},
      {"14", "日本/語/テキスト.txt", 19, 1.0, std::nullopt},
      {"15", "Laptop/Docs/f", 23, 1.0, std::nullopt},
      {"16", "n/m/in.txt", 29, 1.0, std::nullopt},
      {"17", "say \"hi\"\\/\t/x.txt", 31, 1.0, std::nullopt},
      {"19", "ctl\x01\x1f\x7f/a\bb/x", 37, 1.0, std::nullopt},
      {"23", "bad\xff/\xe2\x82/\xed\xa0\x80.txt", 41, 1.0, std::nullopt},
      {"24", "\xf0\x9f\x98\x80/\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf/x", 43, 1.0, std::nullopt},
      {"25", "\xc0\xaf/\xf4\x90\x80\x80/x", 47, 1.0, std::nullopt},
      {"26", "back\\slash/x", 53, 1.0, std::nullopt},
      {"27", "quote\"/del\x7f/x", 59, 1.0, std::nullopt},
  };
  after("upserts", [&] {
    for (const auto& f : files) ASSERT_TRUE(db->remote_upsert(f));
  });
  // Id 2 moves from "a" to "big/two" with a new size, so "a" must lose it and "big" and "big/two"
  // must gain it.
  after("a move to another folder", [&] { ASSERT_TRUE(db->remote_upsert({"2", "big/two/one.txt", 70, 1.0, {}})); });
  after("a new size", [&] { ASSERT_TRUE(db->remote_upsert({"3", "a/b/two.txt", kMax, 1.0, {}})); });
  // A new id writes the path that id 4 held; whatever rows remain are what the reference counts.
  after("a path taken over", [&] { ASSERT_TRUE(db->remote_upsert({"18", "a/b/c/d/deep.txt", 1, 1.0, {}})); });
  after("a delete by path", [&] { ASSERT_TRUE(db->remote_delete_path("ü/ß/файл.txt")); });
  after("a delete by id", [&] { ASSERT_TRUE(db->remote_delete_id("5")); });
  after("a whole new listing", [&] {
    ASSERT_TRUE(db->remote_replace_all({{"20", "n/m/a.txt", 4, 1.0, std::nullopt},
                                        {"21", "n/b.txt", kMax, 1.0, std::nullopt},
                                        {"22", "日本/x.txt", 6, 1.0, std::nullopt},
                                        {"20", "n/m/again.txt", 6, 1.0, std::nullopt}}));
  });
  // With every file gone, only known folders and skip entries remain, all at zero.
  after("the last file gone", [&] {
    for (const char* id : {"20", "21", "22"}) ASSERT_TRUE(db->remote_delete_id(id));
  });
}

TEST_F(SettingsFolderSums, KeptSumsStoredOutOfTheirPathsOrderAreListedInOrder) {
  for (const RemoteEntry& file :
       {RemoteEntry{"1", "b/x/1", 1, 1.0, std::nullopt}, RemoteEntry{"2", "a/y/2", 2, 1.0, std::nullopt},
        RemoteEntry{"3", "c/3", 4, 1.0, std::nullopt}})
    ASSERT_TRUE(db->remote_upsert(file));
  ASSERT_TRUE(db->keep_folder_sums());
  // A raw connection rewrites folder_sums with its rows in descending path order, bypassing
  // StateDb.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((state / "state.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw,
                         "CREATE TEMP TABLE t AS SELECT * FROM folder_sums;"
                         "DELETE FROM folder_sums;"
                         "INSERT INTO folder_sums SELECT * FROM t ORDER BY path DESC;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  sqlite3_close_v2(raw);
  auto mark = db->meta_get("folder_sums");
  // The rewrite leaves the kept mark set, so the answer must still come out in ascending path
  // order.
  ASSERT_TRUE(mark && *mark) << "still kept";
  expect_reference_answer("rows stored last path first");
}

TEST_F(SettingsFolderSums, AFileMadeBeforeTheSumsWereKeptIsCountedFromItsRows) {
  // The open database is closed first so the file can be deleted and rebuilt with only the remote
  // and dirs tables, without folder_sums.
  db.reset();
  const fs::path file = state / "state.db";
  fs::remove(file);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE remote(id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, "
                         "mtime REAL NOT NULL, sha TEXT);"
                         "CREATE TABLE dirs(path TEXT PRIMARY KEY);"
                         "INSERT INTO remote VALUES('1', 'a/b/c.txt', 5, 1, NULL), ('2', 'a/d.txt', -1, 1, NULL),"
                         " ('3', 'x.txt', 2, 1, NULL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  sqlite3_close_v2(raw);
  auto opened = open_state_db(state);
  ASSERT_TRUE(opened) << opened.error().text;
  db.emplace(std::move(*opened));
  testing::write_computers(state, {"Desk", "Laptop"});
  // The older file must be counted from its rows, and then from freshly kept sums, both giving the
  // reference list.
  expect_reference_answer("older file");
  ASSERT_TRUE(db->keep_folder_sums());
  expect_reference_answer("older file, sums kept");
}

}  // namespace
}  // namespace vostal
