// Bringing a folder's drive listing up to date against the fake drive: full listings
// over pages, the change feed with more and reset, odd events and answers, and the
// registration of this computer's folder.
#include "engine/listing_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/drive.h"
#include "engine/full_listing.h"
#include "engine/plan.h"
#include "engine/session.h"
#include "fake_drive/fake_drive.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
namespace route = fake::route;
using testing::TempDir;

// Tests that bring a folder's drive listing up to date, each against a freshly started fake drive
// and a Session opened on a fresh temporary folder. Most tests call refresh_listing, which may
// register this computer's folder and then either lists the drive in full or replays the change
// feed from the stored cursor. Some call relist_remote with a fetch of their own to shape the
// pages it gets. The tests check the stored rows, the stored cursor, the check_folders flag and
// the drive's request counts. kNotFromVostal is the reason given when an answer's shape is not
// understood.
const std::string kNotFromVostal = "the answer did not come from vostal; a network sign-in page, perhaps";
// Sixty-four characters, the length of a hex hash, for rows stored before the drive is asked.
const std::string kSha1(64, '1');

class ListingTest : public ::testing::Test {
 protected:
  // Without a running drive every session below would only see connection failures, so the test
  // stops here.
  void SetUp() override { ASSERT_TRUE(drive_.start()); }

  Config main_config() const {
    Config c;
    // The synced folder and the state folder both sit in the temporary folder, so each test starts
    // with an empty database and no stored cursor.
    c.root = dir_ / "Sync";
    c.server = drive_.tokenless_url();
    c.account = drive_.account_url();
    // The spaces around the name are gone by the time the drive records the computer, as
    // ComputerFolderIsRegisteredOnceItIsThisComputers checks.
    c.device = " Desk ";
    c.lang = "en";
    c.state_folder = dir_ / "app";
    return c;
  }
  Config pair_with(const std::string& there) const {
    // Pairs the local folder dir_/Pair with the drive folder `there`.
    return pair_config(main_config(), Pair{"p1", dir_ / "Pair", there, false});
  }
  Session open(Config c) {
    auto s = open_session(std::move(c), system_file_system(), system_clock());
    // Throwing lets each test use the Session directly, and the error's text reaches the test's
    // failure message.
    if (!s) throw std::runtime_error(sync_error_text(s.error()));
    return std::move(*s);
  }
  static std::vector<RemoteEntry> rows(Session& s) {
    auto all = s.db.remote_all().value();
    // Sorted by path so comparisons do not depend on the order in which the database returns rows.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return all;
  }

  fake::FakeDrive drive_;
  TempDir dir_;
};

TEST_F(ListingTest, FirstPlanListsInFullAcrossPages) {
  for (int i = 0; i < 10'001; ++i) drive_.put_file("f" + std::to_string(i), "x");
  // The cursor is taken before the session lists, so the check below shows that the full listing
  // stores the cursor the drive gave at that time.
  const std::int64_t listed_at = drive_.cursor();
  Session s = open(main_config());
  // Cleared first so the last check shows that a full listing turns it back on.
  s.check_folders = false;
  ASSERT_TRUE(refresh_listing(s));
  // At the fake drive's page size, 10,001 files take three pages.
  EXPECT_EQ(drive_.request_count(route::list), 3u);
  EXPECT_EQ(s.db.remote_all()->size(), 10'001u);
  EXPECT_EQ(s.db.cursor_get().value(), listed_at);
  EXPECT_TRUE(s.check_folders);
}

TEST_F(ListingTest, FailingThirdPageLeavesListingAndCursorAsTheyWere) {
  Session s = open(main_config());
  const RemoteEntry old{"old-id", "old.txt", 3, 5.5, kSha1};
  ASSERT_TRUE(s.db.remote_upsert(old));
  ASSERT_TRUE(s.db.cursor_set(77));
  for (int i = 0; i < 10'001; ++i) drive_.put_file("f" + std::to_string(i), "x");

  int pages = 0;
  // Counts the pages asked for and makes the third answer a 500, after two pages have already been
  // received.
  auto fetch = [&](const QueryPairs& query) {
    if (++pages == 3) drive_.fail_next(route::list, 500);
    return get_json(s.api, "/sync/list", query);
  };
  s.check_folders = false;
  auto listed = relist_remote(s, fetch);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ErrorKind::Offline);
  EXPECT_EQ(pages, 3);
  // The two pages that arrived are dropped: the table is replaced only when every page has come.
  EXPECT_EQ(rows(s), std::vector<RemoteEntry>{old});
  EXPECT_EQ(s.db.cursor_get().value(), 77);
  // A failed listing does not set the flag that a complete one sets.
  EXPECT_FALSE(s.check_folders);
}

// The rows of a full listing are kept compactly until they replace the table: each is stored
// as the drive's answer gave it, whatever form its hash came in.
TEST_F(ListingTest, AFullListingStoresEachRowAsTheDriveGaveIt) {
  // The rows cover a 300-character id, a lower and an upper case hash, text that is not a hash, a
  // missing hash, an empty one and a hash one character short.
  const std::string long_id(300, 'i');
  const nlohmann::json files = nlohmann::json::array({
      {{"id", "a"}, {"path", "lower.txt"}, {"size", 1}, {"mtime", 1.25}, {"sha", std::string(64, 'a')}},
      {{"id", "b"}, {"path", "upper.txt"}, {"size", 2}, {"mtime", 1700000000.123456}, {"sha", std::string(64, 'A')}},
      {{"id", "c"}, {"path", "d/other.txt"}, {"size", 3}, {"mtime", 0.5}, {"sha", "not a hash"}},
      {{"id", "d"}, {"path", "missing.txt"}, {"size", 4}, {"mtime", 2}},
      {{"id", "e"}, {"path", "empty.txt"}, {"size", 5}, {"mtime", 3.75}, {"sha", ""}},
      {{"id", long_id}, {"path", "short.txt"}, {"size", 6}, {"mtime", 4.5}, {"sha", std::string(63, 'b')}},
  });
  std::vector<RemoteEntry> parsed;
  // The expected rows come from the same parser that reads the drive's answer.
  for (const auto& file : files) parsed.push_back(remote_entry_from_json(file).value());
  std::sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

  Session s = open(main_config());
  // One page with no "next", so the listing ends at once and stores cursor 9.
  auto fetch = [&](const QueryPairs&) -> Result<nlohmann::json> {
    return nlohmann::json{{"files", files}, {"cursor", 9}};
  };
  ASSERT_TRUE(relist_remote(s, fetch));
  EXPECT_EQ(rows(s), parsed);
  EXPECT_EQ(s.db.cursor_get().value(), 9);

  // Hashes in every form stay as they were given, a missing one apart from an empty one.
  std::vector<RemoteEntry> given = {
      {"a", "lower.txt", 1, 1.25, std::string(64, 'a')},
      {"b", "upper.txt", 2, 1700000000.123456, std::string(64, 'A')},
      {"c", "d/other.txt", 3, 0.5, "not a hash"},
      {"d", "missing.txt", 4, 2, std::nullopt},
      {"e", "empty.txt", 5, 3.75, ""},
      {long_id, "short.txt", 6, 4.5, std::string(63, 'b')},
  };
  // The same rows passed straight to replace_remote_rows, without an answer from the drive, must
  // come back unchanged as well.
  FullListing listing;
  for (const RemoteEntry& entry : given) listing.add(entry);
  ASSERT_TRUE(replace_remote_rows(s.db, listing));
  std::sort(given.begin(), given.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(rows(s), given);
}

// A drive whose "next" leads back to a page it gave before would be listed for ever.
TEST_F(ListingTest, AListingThatGoesRoundInACircleFailsAndChangesNothing) {
  Session s = open(main_config());
  ASSERT_TRUE(s.db.cursor_set(77));
  for (const std::vector<std::string>& nexts :
       {std::vector<std::string>{"p1", "p1"}, std::vector<std::string>{"p1", "p2", "p1"}}) {
    std::size_t asked = 0;
    auto fetch = [&](const QueryPairs&) -> Result<nlohmann::json> {
      // asked % size picks the "next" by turn. With {"p1","p1"} the second page repeats the first
      // page's "next". With {"p1","p2","p1"} the third does.
      nlohmann::json page = {{"files", nlohmann::json::array()}, {"next", nexts[asked % nexts.size()]}};
      // Only the first page carries a cursor, as a listing's first page would.
      if (asked++ == 0) page["cursor"] = 5;
      return page;
    };
    auto listed = relist_remote(s, fetch);
    ASSERT_FALSE(listed);
    EXPECT_EQ(sync_error_text(listed.error()), "vostal answered 200: the drive's listing goes round in a circle");
    // The circle is found no later than one request after it closes: at most 3 requests for the
    // first case and 4 for the second.
    EXPECT_LE(asked, nexts.size() + 1);
    // The cursor of 5 on the first page is never stored, so 77 remains.
    EXPECT_EQ(s.db.cursor_get().value(), 77);
  }
}

// A feed that keeps saying "more" without moving its cursor is left for the next plan.
TEST_F(ListingTest, AFeedThatSaysMoreWithoutMovingOnIsAskedOnce) {
  Session s = open(main_config());
  ASSERT_TRUE(refresh_listing(s));
  // The first refresh listed in full, so the next one reads the feed from this cursor.
  const std::int64_t cursor = s.db.cursor_get().value().value();
  // An answer that says "more" but carries the same cursor; asking again would only bring the same
  // answer.
  drive_.fail_next(route::changes, 200, 5,
                   R"({"events":[],"cursor":)" + std::to_string(cursor) + R"(,"reset":false,"more":true})");
  drive_.clear_log();
  ASSERT_TRUE(refresh_listing(s));
  EXPECT_EQ(drive_.request_count(route::changes), 1u);
  EXPECT_EQ(s.db.cursor_get().value(), cursor);
}

// A drive that never stops naming more is stopped after as many requests as a listing of
// the largest drive would take: the listing changes nothing, the feed keeps its progress.
TEST_F(ListingTest, AnEndlessListingOrFeedIsStoppedWithinOnePlan) {
  Session s = open(main_config());
  const RemoteEntry old{"old-id", "old.txt", 3, 5.5, kSha1};
  ASSERT_TRUE(s.db.remote_upsert(old));
  ASSERT_TRUE(s.db.cursor_set(77));
  drive_.put_file("a.txt", "a");
  // Every page names a next one, so only the cap of 2000 requests ends the listing.
  drive_.endless_listing(true);
  auto listed = relist_remote(s);
  ASSERT_FALSE(listed);
  EXPECT_EQ(sync_error_text(listed.error()), "vostal answered 200: the drive's listing did not end after 2000 pages");
  EXPECT_EQ(drive_.request_count(route::list), 2000u);
  EXPECT_EQ(rows(s), std::vector<RemoteEntry>{old});
  EXPECT_EQ(s.db.cursor_get().value(), 77);

  drive_.endless_listing(false);
  drive_.endless_feed(true);
  drive_.clear_log();
  auto replayed = refresh_listing(s);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(sync_error_text(replayed.error()),
            "vostal answered 200: the drive's change feed did not end after 2000 answers; the rest is asked for at "
            "the next pass");
  EXPECT_EQ(drive_.request_count(route::changes), 2000u);
  // Unlike the listing, each answer's cursor is kept as it arrives: 77 plus one per answer gives
  // 2077 after 2000 answers.
  EXPECT_EQ(s.db.cursor_get().value(), 77 + 2000);
}

TEST_F(ListingTest, PairKeepsOnlyItsDriveFolderWithRelativePaths) {
  drive_.put_file("Desk/Documents/a.txt", "a");
  // "Desk/Documents2" begins with the same characters as the paired folder, yet it must not be
  // taken as part of it.
  drive_.put_file("Desk/Documents2/b.txt", "b");
  drive_.put_file("Other/c.txt", "c");
  Session s = open(pair_with("Desk/Documents"));
  ASSERT_TRUE(refresh_listing(s));
  auto all = rows(s);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, "a.txt");
}

TEST_F(ListingTest, ReplayFollowsMoreAndStoresTheLastCursor) {
  Session s = open(main_config());
  ASSERT_TRUE(refresh_listing(s));
  // One event per answer, so two puts need two feed requests, each followed by "more".
  drive_.set_changes_page(1);
  drive_.put_file("a.txt", "a");
  drive_.put_file("b.txt", "b");
  const std::size_t lists = drive_.request_count(route::list);
  drive_.clear_log();
  ASSERT_TRUE(refresh_listing(s));
  EXPECT_EQ(drive_.request_count(route::changes), 2u);
  EXPECT_EQ(drive_.request_count(route::list), 0u);
  // The single list request came from the first refresh, which had no cursor yet; every later
  // refresh reads only the feed.
  EXPECT_EQ(lists, 1u);
  for (const auto& r : drive_.requests()) {
    if (r.route == route::changes) {
      // Each feed request asks with wait=0, so the drive answers at once instead of holding the
      // request open.
      EXPECT_NE(r.target.find("wait=0"), std::string::npos) << r.target;
    }
  }
  EXPECT_EQ(s.db.cursor_get().value(), drive_.cursor());
  EXPECT_EQ(rows(s).size(), 2u);
}

TEST_F(ListingTest, ResetRelistsAndKeepsNoCursorOfItsOwn) {
  Session s = open(main_config());
  drive_.put_file("a.txt", "a");
  ASSERT_TRUE(refresh_listing(s));
  std::string events;
  for (int i = 0; i < 10; ++i) {
    if (!events.empty()) events += ",";
    events += R"({"n":)" + std::to_string(100 + i) + R"(,"kind":"put","id":"z)" + std::to_string(i) +
              R"(","path":"ghost)" + std::to_string(i) + R"("})";
  }
  // A reset answer whose ten ghost events and cursor 999 must all be ignored in favour of a fresh
  // full listing.
  drive_.fail_next(route::changes, 200, 1, R"({"events":[)" + events + R"(],"cursor":999,"reset":true,"more":false})");
  s.check_folders = false;
  ASSERT_TRUE(refresh_listing(s));
  // The stored cursor comes from the full listing, not the 999 that the reset answer carried.
  EXPECT_EQ(s.db.cursor_get().value(), drive_.cursor());
  ASSERT_EQ(rows(s).size(), 1u);
  EXPECT_EQ(rows(s)[0].path, "a.txt");
  EXPECT_TRUE(s.check_folders);
}

TEST_F(ListingTest, PutWithoutSizeKeepsOldValuesButNeverTheSha) {
  Session s = open(main_config());
  // The third argument sets the file's mtime to 1234.5.
  const std::string id = drive_.put_file("a.txt", "abc", 1234.5);
  ASSERT_TRUE(refresh_listing(s));
  ASSERT_TRUE(rows(s)[0].sha.has_value());
  drive_.fail_next(route::changes, 200, 1,
                   R"({"events":[{"n":50,"kind":"put","id":")" + id +
                       R"(","path":"b.txt"},{"n":51,"kind":"put","id":"new","path":"c.txt"},)"
                       R"({"n":52,"kind":"rename","id":")" +
                       id + R"(","path":"zzz.txt"}],"cursor":52,"more":false})");
  ASSERT_TRUE(refresh_listing(s));
  auto all = rows(s);
  ASSERT_EQ(all.size(), 2u);
  // The id is already known, so the path becomes b.txt while the size 3 and mtime 1234.5 stay; the
  // stored sha does not.
  EXPECT_EQ(all[0], (RemoteEntry{id, "b.txt", 3, 1234.5, std::nullopt}));
  // An unknown id given without a size gets size 0, mtime 0 and no hash.
  EXPECT_EQ(all[1], (RemoteEntry{"new", "c.txt", 0, 0, std::nullopt}));
  EXPECT_EQ(s.db.cursor_get().value(), 52);  // stored although the last event was not understood
}

TEST_F(ListingTest, FeedRowsAlreadyStoredAreNotWrittenAgain) {
  // As when the feed brings back the Session's own uploads: the rows are there already.
  Session s = open(main_config());
  s.check_folders = false;
  const std::int64_t before_puts = drive_.cursor();
  // Moving the cursor back makes the second refresh replay the same three puts, which the first
  // refresh already stored.
  ASSERT_TRUE(s.db.cursor_set(before_puts));
  for (int i = 0; i < 3; ++i) drive_.put_file("f" + std::to_string(i), "content " + std::to_string(i), 1000.5 + i);
  ASSERT_TRUE(refresh_listing(s));
  const auto stored = rows(s);
  ASSERT_EQ(stored.size(), 3u);

  ASSERT_TRUE(s.db.cursor_set(before_puts));
  const RowsStamp stamp = s.db.rows_stamp().value();
  ASSERT_TRUE(refresh_listing(s));
  // The stamp would change with any row write, so an equal stamp shows the replay wrote nothing.
  EXPECT_EQ(s.db.rows_stamp().value(), stamp);  // no write: the next plan reads no row again
  EXPECT_EQ(rows(s), stored);
  EXPECT_EQ(s.db.cursor_get().value(), drive_.cursor());
}

TEST_F(ListingTest, AnAnswerIsReplayedInOrderOverRowsItsOwnEventsChanged) {
  Session s = open(main_config());
  s.check_folders = false;
  const std::string a = drive_.put_file("a.txt", "abc", 1234.5);
  const std::string b = drive_.put_file("b.txt", "bbbb", 99.0);
  ASSERT_TRUE(refresh_listing(s));
  const auto stored = rows(s);
  ASSERT_EQ(stored.size(), 2u);
  // Rows are sorted by path, so stored[0] is a.txt.
  const std::string a_sha = *stored[0].sha;
  // a's row as stored, then a new file takes b's path (b's row goes), then b and a come
  // back without sizes: b from no row at all, a from its row as it stands.
  const std::string events =
      R"({"n":60,"kind":"put","id":")" + a + R"(","path":"a.txt","size":3,"mtime":1234.5,"sha":")" + a_sha +
      R"("},{"n":61,"kind":"put","id":"c","path":"b.txt","size":7,"mtime":5.0},)" + R"({"n":62,"kind":"put","id":")" +
      b + R"(","path":"d.txt"},)" + R"({"n":63,"kind":"move","id":")" + a + R"(","path":"e.txt"},)" +
      R"({"n":64,"kind":"delete","id":"c","path":"b.txt"})";
  drive_.fail_next(route::changes, 200, 1, R"({"events":[)" + events + R"(],"cursor":64,"more":false})");
  ASSERT_TRUE(refresh_listing(s));
  auto all = rows(s);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (RemoteEntry{b, "d.txt", 0, 0, std::nullopt}));
  EXPECT_EQ(all[1], (RemoteEntry{a, "e.txt", 3, 1234.5, std::nullopt}));
  EXPECT_EQ(s.db.cursor_get().value(), 64);
}

TEST_F(ListingTest, ServiceInformationNeedsAnIntegerCursor) {
  struct Row {
    std::string body;
    bool ok;
    std::string computers;
  };
  const Row rows[] = {
      {R"({"cursor":12.0,"computers":["Desk"]})", false, ""},
      {R"({"cursor":"12","computers":["Desk"]})", false, ""},
      {R"({"cursor":9223372036854775808})", false, ""},
      {R"({"computers":["Desk"]})", false, ""},
      {R"({"cursor":-3,"computers":["Desk",7,"Laptop"]})", true, R"(["Desk","Laptop"])"},
      {R"({"cursor":4})", true, "[]"},
  };
  Session s = open(main_config());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    drive_.fail_next(route::info, 200, 1, r.body);
    auto done = refresh_computers(s);
    if (!r.ok) {
      ASSERT_FALSE(done);
      EXPECT_EQ(sync_error_text(done.error()), "No connection to vostal (" + kNotFromVostal + ").");
      continue;
    }
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_EQ(s.db.meta_get("computers").value(), r.computers);
  }
  // The list goes to the database's "computers" entry only; the session's config is not changed.
  EXPECT_TRUE(s.config.computers.empty());
}

TEST_F(ListingTest, ComputerFolderIsRegisteredOnceItIsThisComputers) {
  Session desk = open(pair_with("Desk/Documents"));
  // A 403 leaves the folder unregistered without failing the refresh, and the next refresh asks
  // again.
  drive_.fail_next(route::computer, 403);
  ASSERT_TRUE(refresh_listing(desk));
  EXPECT_FALSE(desk.computer_registered);
  EXPECT_EQ(drive_.request_count(route::computer), 1u);
  ASSERT_TRUE(refresh_listing(desk));  // asked again, answered 200
  EXPECT_TRUE(desk.computer_registered);
  EXPECT_EQ(drive_.request_count(route::computer), 2u);
  EXPECT_EQ(drive_.computers(), std::vector<std::string>{"Desk"});
  ASSERT_TRUE(refresh_listing(desk));
  // Once registered, the session does not ask again.
  EXPECT_EQ(drive_.request_count(route::computer), 2u);
  drop_session(std::move(desk));

  // A new session asks again even though the drive already holds Desk, because the flag lives in
  // the session; a 503 fails the whole refresh as Offline.
  drive_.fail_next(route::computer, 503);
  Session offline = open(pair_with("Desk/Documents"));
  auto failed = refresh_listing(offline);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Offline);
  drop_session(std::move(offline));

  // Drive folders outside this computer's own, "Desktop" included although it begins with "Desk",
  // need no registration and count as registered without any request.
  for (const std::string there : {"Shared/Documents", "Desktop"}) {
    drive_.clear_log();
    Session other = open(pair_with(there));
    ASSERT_TRUE(refresh_listing(other));
    EXPECT_TRUE(other.computer_registered) << there;
    EXPECT_EQ(drive_.request_count(route::computer), 0u) << there;
    drop_session(std::move(other));
  }
}

TEST_F(ListingTest, MakePlanEndsWhenTheListingFails) {
  Session s = open(main_config());
  // An info answer with a fractional cursor is not understood, so make_plan ends before it plans
  // anything.
  drive_.fail_next(route::info, 200, 1, R"({"cursor":12.0})");
  auto plan = make_plan(s);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text, kNotFromVostal);

  drive_.put_file("a.txt", "a");
  auto ok = make_plan(s);
  ASSERT_TRUE(ok) << sync_error_text(ok.error());
  ASSERT_EQ(ok->items.size(), 1u);
  // With a readable answer, the file on the drive that is missing locally becomes a single Fetch.
  EXPECT_EQ(ok->items[0].kind, PlanKind::Fetch);
}

}  // namespace
}  // namespace vostal
