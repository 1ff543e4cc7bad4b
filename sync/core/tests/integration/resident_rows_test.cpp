// The rows a Session keeps between turns: a turn whose tables did not change plans from
// the kept rows without reading any, another program's write makes the next plan read
// them all again, and the Session's own write makes it read the rows that write changed.
#include "engine/resident_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "engine/plan.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

// A write to state.db by another program, through a connection of its own.
void write_elsewhere(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "?");
  sqlite3_free(message);
  sqlite3_close_v2(db);
}

bool records(const Plan& plan, const std::string& path) {
  const std::vector<PlanItem> items = all_plan_items(plan);
  return std::any_of(items.begin(), items.end(),
                     [&](const PlanItem& item) { return item.kind == PlanKind::RecordBase && item.path == path; });
}

TEST(ResidentRowsTest, AQuietTurnPlansFromTheKeptRowsAndAnyWriteIsReadAgain) {
  TwoComputers pc;
  pc.a.write("a.txt", "first");
  pc.a.write("b.txt", "second");
  ASSERT_TRUE(pc.settle(pc.a));
  Session& session = pc.a.session();

  auto quiet = make_plan(session);
  ASSERT_TRUE(quiet) << sync_error_text(quiet.error());
  EXPECT_TRUE(quiet->items.empty());
  const ResidentRows* kept = session.rows.get();
  ASSERT_NE(kept, nullptr);
  ASSERT_TRUE(make_plan(session));
  EXPECT_EQ(session.rows.get(), kept) << "nothing changed, yet the rows were read again";

  // Both files are the same here and there: without their base rows, the plan records them.
  write_elsewhere(pc.a.state_folder() / "state.db", "DELETE FROM base WHERE path='a.txt'");
  auto after_other = make_plan(session);
  ASSERT_TRUE(after_other) << sync_error_text(after_other.error());
  EXPECT_TRUE(records(*after_other, "a.txt")) << "another program's write went unseen";
  EXPECT_FALSE(records(*after_other, "b.txt"));

  ASSERT_TRUE(session.db.base_delete("b.txt"));
  const ResidentRows* read_again = session.rows.get();
  auto after_own = make_plan(session);
  ASSERT_TRUE(after_own) << sync_error_text(after_own.error());
  EXPECT_TRUE(records(*after_own, "b.txt")) << "the Session's own write went unseen";
  EXPECT_EQ(session.rows.get(), read_again) << "after the Session's own write alone, every row was read again";
}

}  // namespace
}  // namespace vostal::testing
