// The kept rows brought up to date from the connection's log of written rows: after any
// run of the Session's own writes they hold what reading every row gives, in the same
// order, and plan the same; any write the log cannot tell makes them read again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "engine/plan_work.h"
#include "engine/resident_rows.h"
#include "lib/state_db.h"
#include "support/content_hash.h"
#include "support/plan_fixture.h"

namespace vostal::testing {
namespace {

// The live rows in their order, one line each.
std::string rows_text(const ResidentRows& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.base().size(); ++i) {
    if (rows.base_path(i) == ResidentRows::kNone) continue;
    const BaseRow& b = rows.base()[i];
    text += "base " + std::string(rows.path(rows.base_path(i))) + " " + std::string(b.id()) + " " + b.sha.text() + " " +
            std::to_string(b.size) + " " + std::to_string(b.lmtime) + "\n";
  }
  for (std::size_t i = 0; i < rows.remote().size(); ++i) {
    if (rows.remote_path(i) == ResidentRows::kNone) continue;
    const RemoteRow& r = rows.remote()[i];
    text += "remote " + std::string(rows.path(rows.remote_path(i))) + " " + std::string(r.id()) + " " +
            (r.sha.present() ? r.sha.text() : "-") + " " + std::to_string(r.size) + "\n";
  }
  return text;
}

// A run of random writes through the Session's own connection, of every kind there is.
class Writer {
 public:
  // Paths and ids are drawn from `files` of each: few, so that writes meet earlier rows.
  Writer(StateDb& db, std::uint32_t seed, std::int64_t old_time, int files = 36)
      : db_(db), random_(seed), old_time_(old_time), files_(files) {}

  std::string path() { return "d" + std::to_string(pick(3)) + "/f" + std::to_string(pick(files_ / 3)) + ".txt"; }
  std::string content() { return "content " + std::to_string(pick(4)); }

  void write() {
    switch (pick(7)) {
      case 0:
      case 1:
        ASSERT_TRUE(db_.base_upsert(base_entry()));
        break;
      case 2: {
        std::vector<BaseEntry> batch;
        for (int i = 0, n = 1 + pick(4); i < n; ++i) batch.push_back(base_entry());
        // Every other batch as records, which take the id of the drive row at their path.
        if (++batches_ % 2 == 0) {
          std::vector<BaseRecord> records;
          for (const BaseEntry& e : batch) records.push_back({e.path, e.sha, e.size, e.lmtime});
          ASSERT_TRUE(db_.base_record_all(records));
        } else {
          ASSERT_TRUE(db_.base_upsert_all(batch));
        }
        break;
      }
      case 3:
        ASSERT_TRUE(db_.base_delete(path()));
        break;
      case 4: {
        // Ids are few, so an upsert often moves a file's row to another path, or takes
        // a path another file's row held.
        RemoteEntry entry{id(), path(), static_cast<std::uint64_t>(pick(100)), 1.0, {}};
        if (pick(4) != 0) entry.sha = sha_text();
        ASSERT_TRUE(db_.remote_upsert(entry));
        break;
      }
      case 5:
        ASSERT_TRUE(db_.remote_delete_path(path()));
        break;
      default:
        ASSERT_TRUE(db_.remote_delete_id(id()));
        break;
    }
  }

 private:
  std::string id() { return "id" + std::to_string(pick(files_ * 5 / 6)); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  // Mostly a usual SHA-256, sometimes a text of another form.
  std::string sha_text() { return pick(5) == 0 ? "odd-" + std::to_string(pick(3)) : sha_of(content()); }
  BaseEntry base_entry() {
    return {path(), id(), sha_text(), static_cast<std::uint64_t>(pick(100)),
            pick(2) == 0 ? old_time_ : old_time_ + pick(3)};
  }

  StateDb& db_;
  int batches_ = 0;
  std::mt19937 random_;
  std::int64_t old_time_;
  int files_;
};

// The plan told in short texts, made from these rows over the fixture's disk; with the path
// numbers an earlier plan left, as a Session keeps them from turn to turn.
std::string plan_text(PlanFixture& fx, std::shared_ptr<const ResidentRows> rows,
                      std::vector<PlanSides::Index>* numbers = nullptr) {
  PlanInputs in = fx.inputs();
  in.sides.add_rows(std::move(rows), numbers);
  const PlanOutcome outcome = plan_from_sides(std::move(in), system_file_system(), fx.clock);
  return fx.items(outcome.plan) + " | " + fx.notes(outcome.plan) + " | " + PlanFixture::counts(outcome.plan);
}

// Brings the kept rows up to date with the database's own log; they must not need reading anew.
void catch_up_in_place(StateDb& db, ResidentRows& kept) {
  auto now = db.rows_stamp();
  ASSERT_TRUE(now);
  auto caught_up = kept.catch_up(db, *now);
  ASSERT_TRUE(caught_up) << caught_up.error().text;
  ASSERT_TRUE(*caught_up);
  EXPECT_EQ(kept.stamp(), *now);
}

// Every row read anew, through a connection that does not share the log: the kept rows and
// the plan made from them (with the numbers of the plans before, whose paths may have moved
// since) must be those of that reading. Returns the fresh reading.
std::shared_ptr<ResidentRows> expect_as_read_anew(PlanFixture& fx, const std::shared_ptr<ResidentRows>& kept,
                                                  std::vector<PlanSides::Index>* numbers = nullptr) {
  auto other = open_state_db(fx.dir / "state");
  EXPECT_TRUE(other);
  if (!other) return nullptr;
  auto read = ResidentRows::read(*other);
  EXPECT_TRUE(read);
  if (!read) return nullptr;
  EXPECT_EQ(rows_text(*kept), rows_text(**read));
  EXPECT_EQ(plan_text(fx, kept, numbers), plan_text(fx, *read));
  return std::move(*read);
}

TEST(ResidentRowsCatchUpTest, AfterRandomOwnWritesTheKeptRowsAndPlansAreThoseOfReadingEveryRow) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    PlanFixture fx;
    auto db = open_state_db(fx.dir / "state");
    ASSERT_TRUE(db) << db.error().text;
    Writer writer(*db, seed, fx.time_of(Age::Old));
    for (int i = 0; i < 20; ++i) fx.local({writer.path(), writer.content(), i % 3 == 0 ? Age::Touched : Age::Old});
    fx.settle_folders();
    for (int i = 0; i < 30; ++i) writer.write();

    auto kept = ResidentRows::read(*db);
    ASSERT_TRUE(kept);
    std::vector<PlanSides::Index> numbers;
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (int i = 0, n = round % 5 == 0 ? 12 : 1 + round % 3; i < n; ++i) writer.write();
      ASSERT_NO_FATAL_FAILURE(catch_up_in_place(*db, **kept));
      // Compacted now and then: the live rows alone, in a new arena.
      if (round % 7 == 6) (*kept)->compact();
      // Now and then a file more on the disk, found among the others.
      if (round % 4 == 3) {
        fx.local({"d" + std::to_string(round % 3) + "/new" + std::to_string(round) + ".txt", "new", Age::Old});
        fx.settle_folders();
      }
      expect_as_read_anew(fx, *kept, &numbers);
      if (HasFailure()) return;
    }
  }
}

// A thousand writes between two turns over a few thousand rows, again and again: each
// time the kept rows are those of reading every row, and what the changes left behind
// is given back rather than held for ever.
TEST(ResidentRowsCatchUpTest, AThousandWritesAtOnceAreCaughtUpAndWhatTheyLeaveIsGivenBack) {
  PlanFixture fx;
  auto db = open_state_db(fx.dir / "state");
  ASSERT_TRUE(db) << db.error().text;
  Writer writer(*db, 35, fx.time_of(Age::Old), 3000);
  for (int i = 0; i < 40; ++i) fx.local({writer.path(), writer.content(), i % 3 == 0 ? Age::Touched : Age::Old});
  fx.settle_folders();
  for (int i = 0; i < 3000; ++i) writer.write();

  auto kept = ResidentRows::read(*db);
  ASSERT_TRUE(kept);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 1000; ++i) writer.write();
    ASSERT_NO_FATAL_FAILURE(catch_up_in_place(*db, **kept));
    auto read = expect_as_read_anew(fx, *kept);
    if (HasFailure()) return;
    EXPECT_LT((*kept)->heap_bytes(), read->heap_bytes() * 3 / 2) << "read anew: " << read->heap_bytes();
  }
}

// Rows whose rowids leave gaps: once the rows past a gap are removed, the tables give
// their rowids out again, below rows still held. Each write lands where a reading would
// give it, and the kept rows are caught up, not read again. Every step is done to both
// tables; "+x" writes the row at path x, "-x" removes it.
TEST(ResidentRowsCatchUpTest, RowsWrittenIntoGapsBetweenKeptRowsAreCaughtUpInPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> before_reading;
    std::vector<std::string> after_reading;
  };
  const Case cases[] = {
      {"into the gap the removed last rows left", {"+a", "+b", "+c", "+d", "+e", "-d"}, {"-e", "+f"}},
      {"into the gap, then past it again", {"+a", "+b", "+c", "+d", "+e", "-d"}, {"-e", "+f", "+g", "+h"}},
      {"before the first kept row", {"+a", "+b", "+c", "-a"}, {"-b", "-c", "+d", "+e"}},
      {"into several gaps at once",
       {"+a", "+b", "+c", "+d", "+e", "+f", "+g", "+h", "-c", "-f"},
       {"-h", "-g", "-e", "-d", "+w", "+x", "+y", "+z", "+v"}},
      {"removed and written again in one go", {"+a", "+b", "+c", "+d", "-b", "-c"}, {"-d", "+b", "+c", "+d", "-a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanFixture fx;
    auto db = open_state_db(fx.dir / "state");
    ASSERT_TRUE(db) << db.error().text;
    int written = 0;
    auto step = [&](const std::string& what) {
      const std::string path = what.substr(1) + ".txt";
      if (what[0] == '-') {
        ASSERT_TRUE(db->base_delete(path));
        ASSERT_TRUE(db->remote_delete_path(path));
        return;
      }
      const std::string id = "id-" + what.substr(1) + "-" + std::to_string(++written);
      ASSERT_TRUE(db->base_upsert({path, id, sha_of(path), 1, fx.time_of(Age::Old)}));
      ASSERT_TRUE(db->remote_upsert({id, path, 1, 1.0, sha_of(path)}));
    };
    for (const std::string& what : c.before_reading) ASSERT_NO_FATAL_FAILURE(step(what));
    auto kept = ResidentRows::read(*db);
    ASSERT_TRUE(kept);
    for (const std::string& what : c.after_reading) ASSERT_NO_FATAL_FAILURE(step(what));
    ASSERT_NO_FATAL_FAILURE(catch_up_in_place(*db, **kept));
    expect_as_read_anew(fx, *kept);
    // And once more after the rows are compacted, where gaps of removed rows close.
    (*kept)->compact();
    ASSERT_NO_FATAL_FAILURE(step("-" + c.after_reading.back().substr(1)));
    ASSERT_NO_FATAL_FAILURE(step("+q"));
    ASSERT_NO_FATAL_FAILURE(catch_up_in_place(*db, **kept));
    expect_as_read_anew(fx, *kept);
  }
}

// A statement run through a connection of the test's own, as another program would.
void run_elsewhere(const std::filesystem::path& file, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close_v2(raw);
}

// Writes the log cannot tell row by row: after each the kept rows are not brought up to
// date but read again.
TEST(ResidentRowsCatchUpTest, AWriteTheLogCannotTellMakesEveryRowBeReadAgain) {
  struct Case {
    const char* name;
    const char* before_reading;  // run elsewhere before the rows are read, or null
    void (*write)(StateDb& own, const std::filesystem::path& file);
  };
  const Case cases[] = {
      {"another connection's write", nullptr,
       [](StateDb&, const std::filesystem::path& file) { run_elsewhere(file, "DELETE FROM base WHERE path='a.txt'"); }},
      {"the whole listing replaced", nullptr,
       [](StateDb& own, const std::filesystem::path&) {
         ASSERT_TRUE(own.remote_replace_all({{"id9", "z.txt", 1, 1.0, std::nullopt}}));
       }},
      {"a write that failed half way",
       "CREATE TRIGGER refuse BEFORE INSERT ON remote BEGIN SELECT RAISE(ABORT, 'refused'); END",
       [](StateDb& own, const std::filesystem::path&) {
         // The row holding the path goes, then the new row is refused.
         EXPECT_FALSE(own.remote_upsert({"id2", "r.txt", 1, 1.0, std::nullopt}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path file = dir / "state" / "state.db";
    auto db = open_state_db(dir / "state");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->base_upsert({"a.txt", "id1", "a", 1, 1}));
    ASSERT_TRUE(db->remote_upsert({"id1", "r.txt", 1, 1.0, std::nullopt}));
    if (c.before_reading) run_elsewhere(file, c.before_reading);
    auto kept = ResidentRows::read(*db);
    ASSERT_TRUE(kept);
    c.write(*db, file);
    auto now = db->rows_stamp();
    ASSERT_TRUE(now);
    ASSERT_NE(*now, (*kept)->stamp());
    auto caught_up = (*kept)->catch_up(*db, *now);
    ASSERT_TRUE(caught_up);
    EXPECT_FALSE(*caught_up);
  }
}

}  // namespace
}  // namespace vostal::testing
