// The state database against real SQLite files in temporary folders.
#include "lib/state_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vostal {

// Readable failures: gtest finds these by argument-dependent lookup.
void PrintTo(const RemoteEntry& e, std::ostream* os) {
  *os << "{" << e.id << ", " << e.path << ", " << e.size << ", " << e.mtime << ", "
      << (e.sha ? *e.sha : std::string("no sha")) << "}";
}
// Prints the fields in the order path, id, sha, size, lmtime, the same order the brace-initialized
// BaseEntry values below use.
void PrintTo(const BaseEntry& e, std::ostream* os) {
  *os << "{" << e.path << ", " << e.id << ", " << e.sha << ", " << e.size << ", " << e.lmtime << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A plain connection of the test's own, to look at and tamper with the file
// the way another program (or an older version) could.
class RawDb {
 public:
  // Opens an existing file for reading and writing without ever creating it. The handle is kept
  // even when the open fails, so that it is still closed.
  explicit RawDb(const fs::path& file) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errstr(rc);
    // With a 5000 ms busy timeout, this connection waits for locks held by the StateDb connections
    // instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
  }

  // Runs one or more statements. A failure is reported as a non-fatal test failure, and the
  // message is then freed, which sqlite3_free also accepts when it is null.
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    sqlite3_free(message);
  }

  // Every row of a query, its columns as quoted SQL text joined by '|'.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
      return out;
    }
    // Stepping stops at the first result other than SQLITE_ROW, so an error partway through just
    // ends the list early.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) row += '|';
        // sqlite3_column_text turns each integer or real into its text, so a row reads like
        // "1|integer|-1". A NULL column comes out as the word NULL.
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  struct Closer {
    // sqlite3_close_v2 puts off the real close until any statements still open have been
    // finalized.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// The defaults (size 1, mtime 1.5, sha "ab") let each test spell out only the fields it checks.
RemoteEntry remote(std::string id, std::string path, std::uint64_t size = 1, double mtime = 1.5,
                   std::optional<std::string> sha = "ab") {
  return RemoteEntry{std::move(id), std::move(path), size, mtime, std::move(sha)};
}

// The tests do not rely on the order remote_all returns rows in, so listings are compared after
// sorting by id.
std::vector<RemoteEntry> sorted_by_id(std::vector<RemoteEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return entries;
}

// The error of a read, whatever it gives when it succeeds.
template <class T>
Result<void> only_error(Result<T> read) {
  // Reduces a Result of any type to Result<void> that keeps only the error, so reads returning
  // different types fit one std::function in a table of cases.
  if (!read) return fail(std::move(read.error()));
  return {};
}

class StateDbTest : public ::testing::Test {
 protected:
  // Opens the state database in the fixture's temporary folder and reports a failure with its
  // error text.
  StateDb open() {
    auto db = open_state_db(dir_.path());
    if (!db) ADD_FAILURE() << sync_error_text(db.error());
    return std::move(*db);
  }
  // open_state_db keeps its file under the name state.db inside the folder it is given.
  fs::path file() const { return dir_.path() / "state.db"; }

  TempDir dir_;
};

TEST_F(StateDbTest, AFreshFolderGetsItsTablesAndASecondOpenChangesNothing) {
  TempDir dir;
  fs::path folder = dir.path() / "folders" / "a1b2";  // missing, parents too
  {
    // The folder and its parents do not exist yet; opening has to create them.
    auto db = open_state_db(folder);
    ASSERT_TRUE(db) << sync_error_text(db.error());
    // A row written before the close must still be there after the second open.
    ASSERT_TRUE(db->dirs_add("kept"));
  }
  ASSERT_TRUE(fs::is_regular_file(folder / "state.db"));
  const std::string schema_query = "SELECT type, name, sql FROM sqlite_master WHERE type='table' ORDER BY name";
  const std::vector<std::string> expected = {
      "table|base|CREATE TABLE base(path TEXT PRIMARY KEY, id TEXT NOT NULL, sha TEXT NOT NULL, size INTEGER NOT "
      "NULL, lmtime INTEGER NOT NULL)",
      "table|dirs|CREATE TABLE dirs(path TEXT PRIMARY KEY)",
      "table|folder_sums|CREATE TABLE folder_sums(path TEXT PRIMARY KEY, size INTEGER NOT NULL, files INTEGER NOT "
      "NULL)",
      "table|meta|CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT)",
      "table|remote|CREATE TABLE remote(id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, "
      "mtime REAL NOT NULL, sha TEXT)",
  };
  std::vector<std::string> whole_schema_before;
  {
    RawDb raw(folder / "state.db");
    EXPECT_EQ(raw.rows(schema_query), expected);
    // WAL mode is what later lets readers go on while another connection holds the write lock.
    EXPECT_EQ(raw.rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // The full sqlite_master listing, indexes included, is recorded here. Comparing it after a
    // second open shows that the open dropped, recreated and added nothing.
    whole_schema_before = raw.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  }

  auto again = open_state_db(folder);
  ASSERT_TRUE(again) << sync_error_text(again.error());
  auto dirs = again->dirs_all();
  ASSERT_TRUE(dirs);
  EXPECT_EQ(*dirs, std::set<std::string>{"kept"});
  RawDb raw(folder / "state.db");
  EXPECT_EQ(raw.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"), whole_schema_before);
}

TEST_F(StateDbTest, OpeningFailsAsIoForTheFolderAndAsDbForTheFile) {
  testing::write_file(dir_.path() / "plain", "x");
  // A path beneath a regular file cannot become a folder, so the error is Io.
  auto not_a_folder = open_state_db(dir_.path() / "plain" / "sub");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().kind, ErrorKind::Io);

  fs::create_directories(dir_.path() / "odd" / "state.db");  // a folder where the file belongs
  auto not_a_file = open_state_db(dir_.path() / "odd");
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error().kind, ErrorKind::Db);

  // A file of 4096 'j' bytes is not an SQLite database. Opening it fails as Db and must leave the
  // file byte for byte as it was, not overwrite it.
  testing::write_file(dir_.path() / "junk" / "state.db", std::string(4096, 'j'));
  auto not_a_database = open_state_db(dir_.path() / "junk");
  ASSERT_FALSE(not_a_database);
  EXPECT_EQ(not_a_database.error().kind, ErrorKind::Db);
  EXPECT_EQ(testing::read_file(dir_.path() / "junk" / "state.db"), std::string(4096, 'j'));
}

TEST_F(StateDbTest, MetaValuesUpsertAndNoneRemoves) {
  StateDb db = open();
  // Reading a key that was never set succeeds with nullopt. It is not an error, which .value()
  // would throw on.
  EXPECT_EQ(db.meta_get("answer").value(), std::nullopt);
  ASSERT_TRUE(db.meta_set("answer", "remove"));
  ASSERT_TRUE(db.meta_set("started", "1"));
  ASSERT_TRUE(db.meta_set("answer", "restore"));
  EXPECT_EQ(db.meta_get("answer").value(), "restore");
  // Setting nullopt removes the row. The empty string, set below, is stored and stays distinct
  // from absence.
  ASSERT_TRUE(db.meta_set("answer", std::nullopt));
  EXPECT_EQ(db.meta_get("answer").value(), std::nullopt);
  EXPECT_EQ(db.meta_get("started").value(), "1");
  ASSERT_TRUE(db.meta_set("absent", std::nullopt));  // removing nothing is fine
  ASSERT_TRUE(db.meta_set("empty", ""));
  EXPECT_EQ(db.meta_get("empty").value(), "");
}

TEST_F(StateDbTest, CursorReadsOnlyAWholeSigned64BitDecimal) {
  StateDb db = open();
  struct Case {
    std::string text;
    std::optional<std::int64_t> cursor;
  } cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-7", -7},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"12a", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\n", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"\xd9\xa5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const auto& c : cases) {
    // cursor_get reads the same "cursor" meta row that meta_set writes. Text that is not an
    // optional sign followed only by ASCII digits within int64 range reads as no cursor, not as an
    // error. For example, one past 9223372036854775807 gives nullopt, while "007" gives 7.
    ASSERT_TRUE(db.meta_set("cursor", c.text));
    auto got = db.cursor_get();
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.cursor) << "text '" << c.text << "'";
  }
  ASSERT_TRUE(db.meta_set("cursor", std::nullopt));
  EXPECT_EQ(db.cursor_get().value(), std::nullopt);
}

TEST_F(StateDbTest, CursorIsStoredAsPlainDecimalText) {
  StateDb db = open();
  for (std::int64_t n : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{42}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    ASSERT_TRUE(db.cursor_set(n));
    // cursor_set stores std::to_string(n), so the extremes of int64 make the round trip too.
    EXPECT_EQ(db.meta_get("cursor").value(), std::to_string(n));
    EXPECT_EQ(db.cursor_get().value(), n);
  }
  ASSERT_TRUE(db.cursor_set(-1));
  RawDb raw(file());
  // typeof shows that the cursor is kept with TEXT storage, not as an SQL integer.
  EXPECT_EQ(raw.rows("SELECT typeof(v), v FROM meta WHERE k='cursor'"), std::vector<std::string>{"text|-1"});
}

TEST_F(StateDbTest, RemoteUpsertKeepsOneRowPerPathAndOnePerId) {
  StateDb db = open();
  // Each remote row has a unique id and a unique path. An upsert removes any other row holding the
  // same id or the same path, and then writes its own.
  ASSERT_TRUE(db.remote_upsert(remote("A", "a.txt", 10, 100.25, "sha-a")));
  ASSERT_TRUE(db.remote_upsert(remote("B", "b.txt", 20, 200.5, "sha-b")));
  ASSERT_TRUE(db.remote_upsert(remote("C", "c.txt", 30, 300.0, "sha-c")));

  // A moves onto the path B holds: B's row goes, A's row moves with its new facts.
  RemoteEntry moved = remote("A", "b.txt", 11, 101.75, "sha-a2");
  ASSERT_TRUE(db.remote_upsert(moved));
  // A new id D takes C's path: C's row goes.
  RemoteEntry replacing = remote("D", "c.txt", 40, 400.5, std::nullopt);
  ASSERT_TRUE(db.remote_upsert(replacing));

  EXPECT_EQ(sorted_by_id(db.remote_all().value()), (std::vector<RemoteEntry>{moved, replacing}));
  EXPECT_EQ(db.remote_by_id("A").value(), moved);
  EXPECT_EQ(db.remote_by_path("b.txt").value(), moved);
  EXPECT_EQ(db.remote_by_path("a.txt").value(), std::nullopt);
  EXPECT_EQ(db.remote_by_id("B").value(), std::nullopt);
  EXPECT_EQ(db.remote_by_id("C").value(), std::nullopt);

  // Same id, same path: the facts are updated in place.
  RemoteEntry updated = remote("D", "c.txt", 41, 401.0, "sha-d");
  ASSERT_TRUE(db.remote_upsert(updated));
  EXPECT_EQ(db.remote_by_path("c.txt").value(), updated);

  // Deleting a path or id that no row holds still succeeds.
  ASSERT_TRUE(db.remote_delete_path("b.txt"));
  ASSERT_TRUE(db.remote_delete_id("D"));
  ASSERT_TRUE(db.remote_delete_id("nobody"));
  EXPECT_TRUE(db.remote_all().value().empty());
}

TEST_F(StateDbTest, ShaLessEntryIsStoredAsNullAndSizesKeepAllTheirBits) {
  StateDb db = open();
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  RemoteEntry entry = remote("id1", "big.bin", huge, 1700000000.123456, std::nullopt);
  // The largest uint64 does not fit SQLite's signed 64-bit integer, so it is stored as its bit
  // pattern. It is checked below as -1, and huge - 1 as -2, and both read back as the full
  // unsigned values.
  ASSERT_TRUE(db.remote_upsert(entry));
  BaseEntry base{"big.bin", "id1", "00ff", huge - 1, -5};
  ASSERT_TRUE(db.base_upsert(base));

  RawDb raw(file());
  EXPECT_EQ(raw.rows("SELECT sha IS NULL, typeof(size), size FROM remote"), std::vector<std::string>{"1|integer|-1"});
  EXPECT_EQ(raw.rows("SELECT size, lmtime FROM base"), std::vector<std::string>{"-2|-5"});
  EXPECT_EQ(db.remote_by_id("id1").value(), entry);
  EXPECT_EQ(db.base_by_path("big.bin").value(), base);
}

TEST_F(StateDbTest, BaseRowsUpsertByPathAndDelete) {
  StateDb db = open();
  // This lmtime is beyond 32 bits and still has to round-trip exactly.
  BaseEntry one{"docs/one.txt", "id1", "aa", 5, 1'700'000'000'123'456'789};
  BaseEntry two{"two.txt", "id2", "bb", 6, 7};
  ASSERT_TRUE(db.base_upsert(one));
  ASSERT_TRUE(db.base_upsert(two));
  // The base table is keyed by path alone, so a different id at the same path replaces the whole
  // row.
  BaseEntry one_again{"docs/one.txt", "id9", "cc", 8, 9};
  ASSERT_TRUE(db.base_upsert(one_again));

  auto all = db.base_all().value();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(all, (std::vector<BaseEntry>{one_again, two}));
  EXPECT_EQ(db.base_by_path("missing").value(), std::nullopt);
  ASSERT_TRUE(db.base_delete("docs/one.txt"));
  EXPECT_EQ(db.base_all().value(), std::vector<BaseEntry>{two});
}

TEST_F(StateDbTest, BaseRecordsTakeTheIdOfTheDriveRowAtTheirPathOrAreLeftOut) {
  StateDb db = open();
  ASSERT_TRUE(db.remote_upsert(remote("A", "a.txt")));
  ASSERT_TRUE(db.remote_upsert(remote("B", "d/b.txt")));
  ASSERT_TRUE(db.base_upsert({"d/b.txt", "old", "s0", 1, 1}));
  ASSERT_TRUE(db.base_upsert({"kept.txt", "K", "sk", 2, 2}));

  const std::vector<BaseRecord> records = {{"a.txt", "sa", 3, 4}, {"gone.txt", "sg", 5, 6}, {"d/b.txt", "sb", 7, 8}};
  // Each record looks up the remote row at its path and is written with that row's id. The
  // returned ids follow the input order, with "" for gone.txt, which no remote row holds and which
  // gets no base row. The old base row at d/b.txt is overwritten, and kept.txt, which is not
  // named, stays as it was.
  auto ids = db.base_record_all(records);
  ASSERT_TRUE(ids) << sync_error_text(ids.error());
  EXPECT_EQ(*ids, (std::vector<std::string>{"A", "", "B"}));

  auto all = db.base_all().value();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(all, (std::vector<BaseEntry>{
                     {"a.txt", "A", "sa", 3, 4}, {"d/b.txt", "B", "sb", 7, 8}, {"kept.txt", "K", "sk", 2, 2}}));
  // An empty batch returns an empty list of ids.
  EXPECT_EQ(db.base_record_all({}).value(), std::vector<std::string>{});
}

TEST_F(StateDbTest, DirsAreASet) {
  StateDb db = open();
  ASSERT_TRUE(db.dirs_add("b"));
  ASSERT_TRUE(db.dirs_add("a/c"));
  // Adding a path that is already there succeeds and leaves the set unchanged.
  ASSERT_TRUE(db.dirs_add("b"));  // present already: nothing changes, no error
  EXPECT_EQ(db.dirs_all().value(), (std::set<std::string>{"a/c", "b"}));
  ASSERT_TRUE(db.dirs_remove("b"));
  // Removing a path that was never added succeeds.
  ASSERT_TRUE(db.dirs_remove("never"));
  EXPECT_EQ(db.dirs_all().value(), std::set<std::string>{"a/c"});
}

TEST_F(StateDbTest, ReplaceAllSwapsTheWholeListing) {
  StateDb db = open();
  ASSERT_TRUE(db.remote_upsert(remote("old", "old.txt")));

  // Replacing with an empty list clears the table.
  ASSERT_TRUE(db.remote_replace_all({}));
  EXPECT_TRUE(db.remote_all().value().empty());

  struct Case {
    const char* name;
    std::vector<RemoteEntry> given;
    std::vector<RemoteEntry> kept;
  } cases[] = {
      {"distinct",
       {remote("1", "a"), remote("2", "b", 2, 2.0, std::nullopt)},
       {remote("1", "a"), remote("2", "b", 2, 2.0, std::nullopt)}},
      {"same path, the later wins",
       {remote("1", "a", 1), remote("2", "b"), remote("3", "a", 3)},
       {remote("2", "b"), remote("3", "a", 3)}},
      {"same id, the later wins", {remote("1", "a", 1), remote("1", "b", 2)}, {remote("1", "b", 2)}},
      {"later row conflicts on both keys",
       {remote("1", "a"), remote("2", "b"), remote("1", "b", 9)},
       {remote("1", "b", 9)}},
  };
  // The cases run one after another on the same database, each one fully replacing what the
  // previous left. Duplicates in a listing displace one another as upserts would. In the last
  // case, ("1", "b") removes row 1 by its id and row 2 by its path, leaving only itself.
  for (const auto& c : cases) {
    ASSERT_TRUE(db.remote_replace_all(c.given)) << c.name;
    EXPECT_EQ(sorted_by_id(db.remote_all().value()), c.kept) << c.name;
  }
}

TEST_F(StateDbTest, ReplaceAllFailingMidwayLeavesTheTableAsItWas) {
  StateDb db = open();
  std::vector<RemoteEntry> before = {remote("k1", "keep/1.txt", 1), remote("k2", "keep/2.txt", 2, 2.5, std::nullopt)};
  ASSERT_TRUE(db.remote_replace_all(before));
  {
    // Refuses the third insert, after the DELETE and two inserts ran.
    RawDb raw(file());
    // Triggers live in the schema, so a trigger made from the raw connection also fires for
    // StateDb's inserts. The raw connection closes at the end of this block.
    raw.exec(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON remote WHEN NEW.id='bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  }
  auto replaced = db.remote_replace_all(
      {remote("n1", "new/1"), remote("n2", "new/2"), remote("bad", "new/3"), remote("n4", "new/4")});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind, ErrorKind::Db);
  // SQLite's message from RAISE reaches the error text as it was given.
  EXPECT_EQ(replaced.error().text, "refused by the test");
  // Because the DELETE and the two inserts before the refused one were rolled back, the earlier
  // listing is intact.
  EXPECT_EQ(sorted_by_id(db.remote_all().value()), before);

  // Nothing is left open: another connection can write at once, and this one goes on.
  RawDb other(file());
  other.exec("DROP TRIGGER refuse_bad");
  // The same StateDb writes successfully after its failed replacement.
  ASSERT_TRUE(db.remote_replace_all({remote("n1", "new/1")}));
  EXPECT_EQ(db.remote_all().value(), std::vector<RemoteEntry>{remote("n1", "new/1")});
}

TEST_F(StateDbTest, AnIntegerMtimeReadsBackAsTheEqualFloat) {
  {
    // A remote table made elsewhere, whose mtime column keeps integers as integers.
    fs::create_directories(dir_.path());
    sqlite3* raw = nullptr;
    // The empty file is created first because RawDb opens only files that already exist.
    ASSERT_EQ(sqlite3_open(file().c_str(), &raw), SQLITE_OK);
    sqlite3_close(raw);
    // The mtime column is declared with no type, so SQLite stores 1700000000 as an integer rather
    // than a real.
    RawDb(file()).exec(
        "CREATE TABLE remote(id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, "
        "mtime NOT NULL, sha TEXT);"
        "INSERT INTO remote VALUES('i', 'int.txt', 3, 1700000000, NULL)");
  }
  StateDb db = open();
  // Opening the database left the stored integer as it was.
  EXPECT_EQ(RawDb(file()).rows("SELECT typeof(mtime) FROM remote"), std::vector<std::string>{"integer"});
  auto entry = db.remote_by_id("i").value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mtime, 1700000000.0);
}

TEST_F(StateDbTest, AValueOfAnotherTypeInAColumnIsADbError) {
  struct Case {
    const char* tamper;
    // Each case stores one value with the wrong storage type: text or a real where an integer
    // belongs, a blob where text belongs, or a NULL meta value. The NULL fails even though a
    // missing key reads as nullopt, and the blob in sha fails even though that column accepts
    // NULL.
    std::function<Result<void>(StateDb&)> read;
  } cases[] = {
      {"INSERT INTO base VALUES('p', 'i', 's', 'abc', 1)", [](StateDb& db) { return only_error(db.base_all()); }},
      {"INSERT INTO base VALUES('p', 'i', 's', 1, 2.5)", [](StateDb& db) { return only_error(db.base_by_path("p")); }},
      {"INSERT INTO base VALUES('p', X'00', 's', 1, 2)", [](StateDb& db) { return only_error(db.base_all()); }},
      {"INSERT INTO remote VALUES('i', 'p', 'ten', 1.0, NULL)",
       [](StateDb& db) { return only_error(db.remote_all()); }},
      {"INSERT INTO remote VALUES('i', 'p', 1, 'noon', NULL)",
       [](StateDb& db) { return only_error(db.remote_by_id("i")); }},
      {"INSERT INTO remote VALUES('i', 'p', 1, 1.0, X'ab')",
       [](StateDb& db) { return only_error(db.remote_by_path("p")); }},
      {"INSERT INTO dirs VALUES(X'61')", [](StateDb& db) { return only_error(db.dirs_all()); }},
      {"INSERT INTO meta VALUES('k', NULL)", [](StateDb& db) { return only_error(db.meta_get("k")); }},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so one tampered row cannot disturb the next case.
    TempDir dir;
    auto db = open_state_db(dir.path());
    ASSERT_TRUE(db);
    RawDb(dir.path() / "state.db").exec(c.tamper);
    auto read = c.read(*db);
    ASSERT_FALSE(read) << c.tamper;
    EXPECT_EQ(read.error().kind, ErrorKind::Db) << c.tamper;
    // The error text has to contain " where ", not just the error kind.
    EXPECT_NE(read.error().text.find(" where "), std::string::npos) << read.error().text;
  }
}

TEST_F(StateDbTest, AWriterAndAReaderShareOneFile) {
  StateDb writer = open();
  StateDb reader = open();
  ASSERT_TRUE(writer.meta_set("answer", "remove"));
  EXPECT_EQ(reader.meta_get("answer").value(), "remove");
  ASSERT_TRUE(reader.meta_set("started", "1"));  // short-lived writes from the other side too
  EXPECT_EQ(writer.meta_get("started").value(), "1");

  // A write in progress elsewhere does not hold up readers; they see the last commit.
  RawDb busy(file());
  // BEGIN IMMEDIATE takes the write lock and holds an uncommitted insert. Under WAL, the StateDb
  // connections can still read and see only the last commit.
  busy.exec("BEGIN IMMEDIATE; INSERT INTO dirs VALUES('pending')");
  EXPECT_TRUE(reader.dirs_all().value().empty());
  EXPECT_EQ(writer.meta_get("answer").value(), "remove");
  busy.exec("COMMIT");
  // Once the other program commits, the new row shows up in the next read.
  EXPECT_EQ(reader.dirs_all().value(), std::set<std::string>{"pending"});
}

TEST_F(StateDbTest, TheRowsStampMovesWithEveryWriteToBaseOrRemoteAndOnlyThen) {
  struct Case {
    const char* what;
    std::function<void(StateDb&, RawDb&)> act;
    bool moves;
  };
  // The cases run in order on one database, and later cases rely on rows written by earlier ones.
  // For example, the base delete removes the "a" row written by the first two cases.
  const std::vector<Case> cases = {
      {"base upsert",
       [](StateDb& db, RawDb&) {
         ASSERT_TRUE(db.base_upsert({"a", "i1", "s", 1, 2}));
       },
       true},
      {"base upsert of a batch",
       [](StateDb& db, RawDb&) {
         ASSERT_TRUE(db.base_upsert_all({{"a", "i1", "s", 1, 3}}));
       },
       true},
      {"base records",
       [](StateDb& db, RawDb&) {
         ASSERT_TRUE(db.base_record_all({{"b", "s2", 1, 4}}));
       },
       true},
      {"base delete", [](StateDb& db, RawDb&) { ASSERT_TRUE(db.base_delete("a")); }, true},
      {"remote upsert", [](StateDb& db, RawDb&) { ASSERT_TRUE(db.remote_upsert(remote("i1", "a"))); }, true},
      {"remote delete by path", [](StateDb& db, RawDb&) { ASSERT_TRUE(db.remote_delete_path("a")); }, true},
      {"remote delete by id", [](StateDb& db, RawDb&) { ASSERT_TRUE(db.remote_delete_id("i1")); }, true},
      {"remote replace all", [](StateDb& db, RawDb&) { ASSERT_TRUE(db.remote_replace_all({})); }, true},
      {"another program's write", [](StateDb&, RawDb& raw) { raw.exec("DELETE FROM base WHERE path='b'"); }, true},
      {"reads",
       [](StateDb& db, RawDb&) {
         ASSERT_TRUE(db.base_all());
         ASSERT_TRUE(db.remote_all());
         ASSERT_TRUE(db.base_each([](const BaseRowView&) {}));
       },
       false},
      {"named values and folders",
       [](StateDb& db, RawDb&) {
         ASSERT_TRUE(db.cursor_set(7));
         ASSERT_TRUE(db.meta_set("answer", "keep"));
         ASSERT_TRUE(db.dirs_add("f"));
       },
       false},
  };
  StateDb db = open();
  // The base row at "b" gives the other program's DELETE a row that actually exists to remove.
  ASSERT_TRUE(db.base_upsert({"b", "i2", "s", 1, 2}));
  RawDb raw(file());
  for (const Case& c : cases) {
    // Only the stamps taken just before and just after each case are compared. A change made by
    // another connection has to show up as well.
    const RowsStamp before = db.rows_stamp().value();
    c.act(db, raw);
    EXPECT_EQ(db.rows_stamp().value() != before, c.moves) << c.what;
  }
}

// The folder sums kept through random writes of every kind are, after each write, the sums
// counted from the rows the table then holds. With sizes far from the cap the sums stay kept
// throughout; near it, a write that can no longer carry them drops them, and a reader then
// counts them.
class KeptFolderSumsTest : public StateDbTest {
 protected:
  // Recounts the folder sums from scratch out of every remote row. This is the reference the kept
  // sums must equal.
  FolderSumList counted(StateDb& db) {
    FolderSumsCounter counter;
    const std::vector<RemoteEntry> rows = db.remote_all().value();
    for (const RemoteEntry& row : rows) counter.add(row.path, row.size);
    return folder_sum_list(counter.take());
  }

  // The sums are being kept exactly while the meta key "folder_sums" has a value.
  bool kept(StateDb& db) { return db.meta_get("folder_sums").value().has_value(); }

  std::string any_path() {
    // The folders include the top level, nesting, a leading "/" and a doubled "//", so unusual
    // folder paths are summed too.
    static const std::vector<std::string> folders = {"", "a/", "a/b/", "a/b/c/", "a/c/", "d/", "d/e/", "/", "a//"};
    return folders[pick(folders.size())] + "f" + std::to_string(pick(6));
  }
  std::string any_id() { return "id" + std::to_string(pick(12)); }
  // Draws uniformly from 0 to n - 1, so n has to be at least one.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // One write to the listing, of any kind.
  void write_any(StateDb& db, std::uint64_t size) {
    // Case 2 replaces the whole listing with zero to four entries one time in eight and otherwise
    // falls through to an upsert, as cases 3 to 5 do. So upserts are the most common write.
    switch (pick(6)) {
      case 0:
        ASSERT_TRUE(db.remote_delete_path(any_path()));
        break;
      case 1:
        ASSERT_TRUE(db.remote_delete_id(any_id()));
        break;
      case 2:
        if (pick(8) == 0) {
          std::vector<RemoteEntry> listing;
          for (std::size_t i = pick(5); i > 0; --i) listing.push_back(remote(any_id(), any_path(), size));
          ASSERT_TRUE(db.remote_replace_all(listing));
          break;
        }
        [[fallthrough]];
      default:
        ASSERT_TRUE(db.remote_upsert(remote(any_id(), any_path(), size)));
    }
  }

  // A fixed seed makes every run perform the same writes, so a failing step repeats.
  std::mt19937 random_{20261214};
};

TEST_F(KeptFolderSumsTest, EveryWriteCarriesTheKeptSumsToThoseOfTheNewRows) {
  StateDb db = open();
  ASSERT_TRUE(db.keep_folder_sums());
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    // With sizes under 1000, no sum comes near the limit of its integer.
    ASSERT_NO_FATAL_FAILURE(write_any(db, pick(1000)));
    ASSERT_TRUE(kept(db)) << "a write far from the cap never drops the sums";
    ASSERT_EQ(db.folder_sums().value(), counted(db));
  }
  // Another connection reads the same sums.
  StateDb reader = open();
  // Another connection has to read the same sums from the file.
  EXPECT_EQ(reader.folder_sums().value(), counted(db));
}

TEST_F(KeptFolderSumsTest, SizesNearTheCapGiveTheCountedSumsKeptOrNot) {
  StateDb db = open();
  // Sums of two large sizes among these, such as UINT64_MAX and 1 << 63, exceed the uint64 range.
  const std::vector<std::uint64_t> sizes = {0, 1, UINT64_MAX, UINT64_MAX - 1, std::uint64_t{1} << 63};
  int dropped = 0;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    // Keeping is switched back on before every write, because the previous write may have dropped
    // the sums.
    ASSERT_TRUE(db.keep_folder_sums());
    ASSERT_NO_FATAL_FAILURE(write_any(db, sizes[pick(sizes.size())]));
    if (!kept(db)) ++dropped;
    // Whether the write kept the sums or dropped them, the sums read back must match the recount.
    ASSERT_EQ(db.folder_sums().value(), counted(db));
  }
  EXPECT_GT(dropped, 0) << "some sum reached the cap and lost a file";
}

TEST_F(KeptFolderSumsTest, AWriteThatFailsLeavesTheRowsAndTheirSumsAsTheyWere) {
  StateDb db = open();
  ASSERT_TRUE(db.remote_upsert(remote("A", "a/b/x", 5)));
  ASSERT_TRUE(db.keep_folder_sums());
  const FolderSumList before = db.folder_sums().value();
  // The sums' table refuses every change: each write fails after its rows were written.
  RawDb other(file());
  // Inserts into folder_sums are still allowed, but every write below changes or removes an
  // existing sum, so it fails after writing the remote row. The remote row has to roll back
  // together with the sums.
  other.exec(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON folder_sums BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON folder_sums BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(db.remote_upsert(remote("A", "a/b/x", 9)));
  EXPECT_FALSE(db.remote_delete_id("A"));
  EXPECT_FALSE(db.remote_delete_path("a/b/x"));
  EXPECT_EQ(db.remote_all().value(), (std::vector<RemoteEntry>{remote("A", "a/b/x", 5)}));
  // Besides being unchanged, the sums are still marked as kept after the three failures.
  EXPECT_EQ(db.folder_sums().value(), before);
  EXPECT_TRUE(kept(db));
}

}  // namespace
}  // namespace vostal
