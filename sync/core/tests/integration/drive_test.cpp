// Listing, change feed and folder operations of the drive client against the fake drive.
#include "api/drive.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/http_recorder.h"
#include "support/signed_in_drive.h"

namespace vostal {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace route = fake::route;

class DriveTest : public testing::SignedInDriveTest {
 protected:
  // there, when not empty, pairs the client with that drive folder. Requests then name paths
  // relative to it, and the client prefixes them with the folder, as the later tests show with
  // "P/a". server, when not empty, replaces the drive address.
  ApiClient client(const std::string& there = "", std::string server = "") {
    Config config = drive_config();
    if (!server.empty()) config.server = server;
    if (!there.empty()) config.pair = Pair{"p", "/local", there, false};
    auto made = make_api_client(config);
    EXPECT_TRUE(made);
    return made ? *made : ApiClient{};
  }
};

TEST_F(DriveTest, TheListingComesInPages) {
  // Each file's content is its own path, so f/g/h.txt holds 9 bytes.
  for (const char* path : {"a.txt", "b/c.txt", "b/d.txt", "e.txt", "f/g/h.txt"}) drive.put_file(path, path);
  ApiClient c = client();
  std::vector<RemoteEntry> listed;
  std::optional<std::int64_t> cursor;
  std::string after;
  int pages = 0;
  // With a limit of 2, the five files come in pages of 2, 2 and 1. The loop follows "next" until a
  // page has none, and keeps the cursor from the first page only.
  for (;;) {
    auto page = get_json(c, "/sync/list", {{"after", after}, {"limit", "2"}});
    ASSERT_TRUE(page) << sync_error_text(page.error());
    ++pages;
    if (pages == 1) cursor = json_int64(page->value("cursor", json()));
    for (const auto& file : page->at("files")) listed.push_back(*remote_entry_from_json(file));
    auto next = json_text(page->value("next", json()));
    if (!next) break;
    after = *next;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(cursor, drive.cursor());
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[4].path, "f/g/h.txt");
  EXPECT_EQ(listed[4].size, 9u);
  EXPECT_EQ(listed[4].sha, drive.file("f/g/h.txt")->sha);
  EXPECT_EQ(listed[4].id, drive.file("f/g/h.txt")->id);
  auto log = drive.requests();
  // The first page asks with an empty "after".
  EXPECT_EQ(log[0].target, "/api/sync/list?after=&limit=2");
}

TEST_F(DriveTest, TheChangeFeedPagesAndResets) {
  // Pages of 2 split the three events (two puts and a move) into a page with more, then a final
  // page with one event.
  drive.set_changes_page(2);
  ApiClient c = client();
  std::int64_t start = drive.cursor();
  std::string id_a = drive.put_file("a.txt", "aa");
  drive.put_file("b.txt", "bbb");
  drive.move_file("a.txt", "c.txt");

  auto first = fetch_changes(c, start, 0);
  ASSERT_TRUE(first) << sync_error_text(first.error());
  ASSERT_EQ(first->events.size(), 2u);
  EXPECT_TRUE(first->more);
  EXPECT_FALSE(first->reset);
  EXPECT_EQ(first->events[0].kind, "put");
  EXPECT_EQ(first->events[0].id, id_a);
  EXPECT_EQ(first->events[0].path, "a.txt");
  EXPECT_EQ(first->events[0].size, 2u);

  auto second = fetch_changes(c, first->cursor, 0);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->events.size(), 1u);
  EXPECT_FALSE(second->more);
  EXPECT_EQ(second->events[0].kind, "move");
  EXPECT_EQ(second->events[0].path, "c.txt");
  // A move reports its new path in path and its old path in was.
  EXPECT_EQ(second->events[0].was, "a.txt");
  EXPECT_EQ(second->cursor, drive.cursor());

  drive.reset_feed();
  auto reset = fetch_changes(c, second->cursor, 0);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(reset->reset);

  drive.clear_log();
  (void)fetch_changes(c, -1, 0);
  EXPECT_EQ(drive.requests().at(0).target, "/api/sync/changes?cursor=-1&wait=0");
}

TEST_F(DriveTest, BadFeedAnswers) {
  ApiClient c = client();
  // Each body is refused as not from the service and reported as Offline. The four bodies are: a
  // fractional n, a cursor given as a string, no events, and HTML.
  const std::string bad_event = R"({"events":[{"n":1,"kind":"put","id":"f","path":"a"},)"
                                R"({"n":1.5,"kind":"put","id":"g","path":"b"}],"cursor":2})";
  for (const std::string& body : {bad_event, std::string(R"({"events":[],"cursor":"2"})"),
                                  std::string(R"({"cursor":2})"), std::string("<html></html>")}) {
    drive.fail_next(route::changes, 200, 1, body);
    auto changes = fetch_changes(c, 0, 0);
    ASSERT_FALSE(changes) << body;
    EXPECT_EQ(changes.error().kind, ErrorKind::Offline);
    EXPECT_EQ(changes.error().text, not_from_service_error().text);
  }
  drive.fail_next(route::changes, 400, 1, R"({"error":"bad cursor"})");
  auto refused = fetch_changes(c, 0, 0);
  ASSERT_FALSE(refused);
  // A 400 with a JSON error gives that message in the text.
  EXPECT_EQ(sync_error_text(refused.error()), "vostal answered 400: bad cursor");
}

TEST_F(DriveTest, TheLongPollWaitsForAChangeOnItsOwnConnection) {
  ApiClient c = client();
  ASSERT_TRUE(get_json(c, "/sync/info"));
  std::int64_t head = drive.cursor();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drive.put_file("late.txt", "x");
  });
  // Waits up to 10 for a change. The file arrives after 300 ms from another thread, and this call
  // returns with it.
  auto changes = fetch_changes(c, head, 10);
  later.join();
  ASSERT_TRUE(changes) << sync_error_text(changes.error());
  ASSERT_EQ(changes->events.size(), 1u);
  EXPECT_EQ(changes->events[0].path, "late.txt");
  ASSERT_TRUE(fetch_changes(c, changes->cursor, 0));

  auto log = drive.requests();
  ASSERT_GE(log.size(), 3u);
  // The last three logged requests are the info call, the poll and the quick fetch that follows.
  // The poll ran on a connection of its own, while the quick fetch reused the info call's
  // connection.
  const auto& info = log[log.size() - 3];
  const auto& poll = log[log.size() - 2];
  const auto& quick = log[log.size() - 1];
  EXPECT_NE(poll.connection, info.connection);
  EXPECT_EQ(quick.connection, info.connection);
}

TEST_F(DriveTest, APairSeesOnlyItsOwnFolder) {
  drive.put_file("Laptop/Photos/c.jpg", "c");
  ApiClient c = client("Laptop/Photos");
  std::int64_t start = drive.cursor();
  // Photos2 shares the folder's name as a prefix but lies outside it, so it is not reported.
  // Moving c.jpg out comes as a delete with an empty path and was "c.jpg". The empty folder makes
  // no event but is listed by list_folders.
  drive.put_file("Laptop/Photos/2024/a.jpg", "a");
  drive.put_file("Laptop/Photos2/b.jpg", "b");
  drive.move_file("Laptop/Photos/c.jpg", "Elsewhere/c.jpg");
  drive.make_folder("Laptop/Photos/empty");

  auto changes = fetch_changes(c, start, 0);
  ASSERT_TRUE(changes) << sync_error_text(changes.error());
  ASSERT_EQ(changes->events.size(), 2u);
  EXPECT_EQ(changes->events[0].kind, "put");
  EXPECT_EQ(changes->events[0].path, "2024/a.jpg");
  EXPECT_EQ(changes->events[1].kind, "delete");
  EXPECT_EQ(changes->events[1].path, "");
  EXPECT_EQ(changes->events[1].was, "c.jpg");

  auto folders = list_folders(c);
  ASSERT_TRUE(folders) << sync_error_text(folders.error());
  EXPECT_EQ(*folders, (std::vector<std::string>{"2024", "empty"}));

  // A non-string entry among the folders makes the whole listing refused.
  drive.fail_next(route::folders, 200, 1, R"({"folders":["Laptop/Photos/x", 3]})");
  auto bad = list_folders(c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, not_from_service_error().text);
}

TEST_F(DriveTest, FolderAndFileOperationsReachTheDrive) {
  ApiClient c = client("P");
  drive.put_file("P/a.txt", "hello");
  std::string sha = drive.file("P/a.txt")->sha;

  // Each operation gives the HTTP status in first and the answer's JSON in second.
  auto made = make_remote_dir(c, "d");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->first, 200);

  auto moved = move_remote(c, "a.txt", "d/a.txt", sha);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->first, 200);
  EXPECT_TRUE(drive.file("P/d/a.txt"));

  // The base hash does not match, so the move gets 409, and the answer's "current" gives the file
  // as it is now.
  auto conflict = move_remote(c, "d/a.txt", "b.txt", std::string(64, '0'));
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->first, 409);
  auto current = remote_entry_from_json(conflict->second["current"], std::string("d/a.txt"));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->path, "d/a.txt");
  EXPECT_EQ(current->sha, sha);

  // The folder still holds a.txt, so removing it gets 409. After the file's delete, with no base,
  // the same call gets 200.
  auto not_empty = delete_remote_dir(c, "d");
  ASSERT_TRUE(not_empty);
  EXPECT_EQ(not_empty->first, 409);

  auto removed = delete_remote(c, "d/a.txt", std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->first, 200);
  EXPECT_FALSE(drive.file("P/d/a.txt"));

  // The file is already gone, so the delete gets 404.
  auto gone = delete_remote(c, "d/a.txt", sha);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->first, 404);

  auto emptied = delete_remote_dir(c, "d");
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->first, 200);
}

TEST_F(DriveTest, OperationBodiesAreCompactWithSortedKeys) {
  testing::HttpRecorder recorder;
  ApiClient c = client("P", recorder.url());
  const std::string sha(64, 'e');
  ASSERT_TRUE(move_remote(c, "a", "b/é", std::nullopt));
  ASSERT_TRUE(move_remote(c, "a", "b", sha));
  ASSERT_TRUE(make_remote_dir(c, "d"));
  ASSERT_TRUE(delete_remote(c, "a", sha));
  ASSERT_TRUE(delete_remote(c, "a", std::nullopt));
  ASSERT_TRUE(delete_remote_dir(c, "d"));
  auto seen = recorder.requests();
  ASSERT_EQ(seen.size(), 6u);
  // Each body is compact JSON with its keys sorted. Every path carries the pair's "P/" prefix, a
  // missing base is sent as null, the é goes in as it is, and a folder delete adds "empty":true.
  const std::pair<const char*, std::string> expected[] = {
      {"/sync/move", R"({"base":null,"from":"P/a","to":"P/b/é"})"},
      {"/sync/move", R"({"base":")" + sha + R"(","from":"P/a","to":"P/b"})"},
      {"/sync/mkdir", R"({"path":"P/d"})"},
      {"/sync/delete", R"({"base":")" + sha + R"(","path":"P/a"})"},
      {"/sync/delete", R"({"base":null,"path":"P/a"})"},
      {"/sync/delete", R"({"empty":true,"path":"P/d"})"},
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].path, expected[i].first);
    EXPECT_EQ(seen[i].body, expected[i].second);
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
  }
}

}  // namespace
}  // namespace vostal
