// The fake drive service over loopback, driven by a plain HTTP client: the
// sign-in, listing, change feed, folder operations, uploads, ranged
// downloads, key addresses and every kind of fault.
#include "fake_drive/fake_drive.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_drive/commands.h"
#include "fake_drive/hashing.h"
#include "support/temp_dir.h"

namespace vostal::fake {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test gets a started drive, a token pair the drive issues directly (no sign-in flow), and
// one client bound to the account address that keeps its connection alive; ContentWithRanges
// relies on that single connection.
class FakeDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT ends SetUp on a failed start, so no tokens are issued and no client is made for a
    // drive that is not serving.
    ASSERT_TRUE(drive.start().has_value());
    tokens = drive.issue_tokens();
    http = std::make_unique<httplib::Client>(drive.account_url());
    // Keep-alive makes every fixture request reuse one connection, which the request log exposes
    // as the same `connection` value.
    http->set_keep_alive(true);
    http->set_tcp_nodelay(true);
  }

  // Reads `tokens.access` on each call, so replacing it (as FaultsArePerRouteAndCounted does after
  // a renewal) changes every later request.
  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + tokens.access}}; }

  // Prefixes "/api", checks the status against `expected`, and parses without throwing: invalid
  // JSON comes back as a discarded value, and a missing response as null after a recorded failure.
  json get(const std::string& path, int expected = 200) {
    auto answer = http->Get(("/api" + path).c_str(), bearer());
    EXPECT_TRUE(answer) << path;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, expected) << path << " " << answer->body;
    return json::parse(answer->body, nullptr, false);
  }

  // Unlike `get`, leaves the status to the caller, which is needed for the refused cases; status 0
  // means there was no response at all.
  std::pair<int, json> post(const std::string& path, const json& body) {
    auto answer = http->Post(("/api" + path).c_str(), bearer(), body.dump(), "application/json");
    EXPECT_TRUE(answer) << path;
    if (!answer) return {0, nullptr};
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }

  FakeDrive drive;
  IssuedTokens tokens;
  std::unique_ptr<httplib::Client> http;
};

// Builds a form body: values are percent-encoded, names are appended as given;
// {{"grant_type","refresh_token"},{"client_id","c"}} gives "grant_type=refresh_token&client_id=c".
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name + "=" + httplib::detail::encode_query_param(value);
  }
  return out;
}

std::string query_value(const std::string& url, const std::string& name) {
  auto at = url.find(name + "=");
  if (at == std::string::npos) return {};
  auto end = url.find('&', at);
  return url.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// Covers client registration, an S256 authorize, the code exchange and refresh rotation, all over
// plain HTTP with no redirect following.
TEST_F(FakeDriveTest, BrowserSignInWithPkceAndRefreshRotation) {
  json registration = {{"client_name", "Desk"},
                       {"grant_types", {"authorization_code", "refresh_token"}},
                       {"redirect_uris", {"http://127.0.0.1/callback"}},
                       {"response_types", {"code"}},
                       {"token_endpoint_auth_method", "none"}};
  // The client registers with no secret ("none"), so the code exchange below proves itself only
  // with the verifier.
  auto registered = http->Post("/oauth/register", registration.dump(), "application/json");
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 201);
  std::string client_id = json::parse(registered->body).at("client_id");

  // 43 characters is the shortest verifier PKCE allows.
  const std::string verifier = "dBjftJeZ4CVP-mJ92K9zhxWMUtVzxBeHkeGZNoOS-ZW";  // 43 characters
  const std::string redirect = "http://127.0.0.1:45678/callback";
  // Sends the S256 challenge computed from `verifier`; the client does not follow redirects, so
  // the 302 and its Location are inspected directly.
  auto authorize = [&](const std::string& redirect_uri) {
    return http->Get(("/oauth/authorize?response_type=code&client_id=" + client_id + "&redirect_uri=" +
                      httplib::detail::encode_query_param(redirect_uri) + "&scope=sync&state=abc123" +
                      "&code_challenge=" + sha256_base64url(verifier) + "&code_challenge_method=S256")
                         .c_str());
  };
  // Always sends `redirect` as the redirect_uri, so an exchange matches only codes from authorize
  // calls made with that same address.
  auto exchange = [&](const std::string& code, const std::string& code_verifier) {
    return http->Post("/oauth/token",
                      form({{"grant_type", "authorization_code"},
                            {"code", code},
                            {"client_id", client_id},
                            {"redirect_uri", redirect},
                            {"code_verifier", code_verifier}}),
                      "application/x-www-form-urlencoded");
  };

  // A redirect anywhere but a loopback callback is refused, not followed.
  auto elsewhere = authorize("https://example.org/callback");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 400);
  // No Location header means there is nothing a browser could be sent to.
  EXPECT_FALSE(elsewhere->has_header("Location"));

  // A wrong verifier fails, and the code is spent by that attempt.
  auto first = authorize(redirect);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 302);
  std::string location = first->get_header_value("Location");
  // `rfind(..., 0) == 0` is a starts-with test: the Location must be the registered redirect
  // followed by a query.
  EXPECT_EQ(location.rfind(redirect + "?", 0), 0u) << location;
  EXPECT_EQ(query_value(location, "state"), "abc123");
  std::string code = query_value(location, "code");
  ASSERT_FALSE(code.empty());
  // The drive keeps the last authorize request, which shows the challenge arrived unchanged.
  EXPECT_EQ(drive.last_authorize()->code_challenge, sha256_base64url(verifier));
  // Appending one character makes the verifier wrong while keeping its form valid.
  auto wrong = exchange(code, verifier + "x");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(json::parse(wrong->body).at("error"), "invalid_grant");
  // The right verifier now fails too, because the failed attempt used up the code.
  EXPECT_EQ(exchange(code, verifier)->status, 400);

  // A second authorize gives a fresh, unused code.
  auto second = authorize(redirect);
  auto granted = exchange(query_value(second->get_header_value("Location"), "code"), verifier);
  ASSERT_EQ(granted->status, 200) << granted->body;
  json pair = json::parse(granted->body);
  std::string access = pair.at("access_token");
  std::string refresh = pair.at("refresh_token");
  EXPECT_EQ(http->Get("/api/sync/info", {{"Authorization", "Bearer " + access}})->status, 200);
  // No header and an unknown token are both 401, while the token from the flow is accepted.
  EXPECT_EQ(http->Get("/api/sync/info")->status, 401);
  EXPECT_EQ(http->Get("/api/sync/info", {{"Authorization", "Bearer nonsense"}})->status, 401);

  auto renew = [&](const std::string& token) {
    return http->Post("/oauth/token",
                      form({{"grant_type", "refresh_token"}, {"refresh_token", token}, {"client_id", client_id}}),
                      "application/x-www-form-urlencoded");
  };
  auto renewed = renew(refresh);
  ASSERT_EQ(renewed->status, 200);
  // A renewal hands back a new refresh token, different from the one it spent.
  EXPECT_NE(json::parse(renewed->body).at("refresh_token"), refresh);
  auto again = renew(refresh);  // rotated: the old one is spent
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(json::parse(again->body).at("error"), "invalid_grant");
  // The refused reuse is not counted, so one success gives 1.
  EXPECT_EQ(drive.renewals(), 1u);

  // Read with no Authorization header; the answer must carry a "built" string.
  auto notice = http->Get("/download/version.json");
  ASSERT_EQ(notice->status, 200);
  EXPECT_TRUE(json::parse(notice->body).at("built").is_string());
}

TEST_F(FakeDriveTest, ListingComesInPagesWithTheCursorOnTheFirst) {
  // Seven one-byte files, "Desk/a.txt" to "Desk/g.txt", each holding its own letter.
  for (char name = 'a'; name <= 'g'; ++name) drive.put_file(std::string("Desk/") + name + ".txt", std::string(1, name));
  drive.add_computer("Desk");
  json info = get("/sync/info");
  EXPECT_EQ(info.at("cursor"), drive.cursor());
  EXPECT_EQ(info.at("computers"), json({"Desk"}));
  // 7 files of 1 byte each make 7.
  EXPECT_EQ(info.at("used"), 7);

  std::vector<std::string> paths;
  std::string after;
  int pages = 0;
  // Pages of 3 over 7 files give 3 + 3 + 1, so three pages, and only the last lacks "next".
  while (true) {
    json page = get("/sync/list?after=" + httplib::detail::encode_query_param(after) + "&limit=3");
    ++pages;
    // Only the first page carries the cursor a client starts the change feed from.
    EXPECT_EQ(page.contains("cursor"), pages == 1);
    for (const auto& file : page.at("files")) {
      paths.push_back(file.at("path"));
      // Index 5 is the letter after "Desk/", which is also the file's content, so the expected
      // hash follows from the path.
      EXPECT_EQ(file.at("sha"), sha256_hex(std::string(1, paths.back()[5])));
    }
    if (!page.contains("next")) break;
    after = page.at("next");
    // The continuation token must not reveal a path.
    EXPECT_EQ(after.find(".txt"), std::string::npos) << "the position is opaque";
  }
  EXPECT_EQ(pages, 3);
  // The pages joined in order must equal the drive's own ordering of paths.
  EXPECT_EQ(paths, drive.file_paths());
  // An unreadable position is refused with 400 and an error message.
  EXPECT_EQ(get("/sync/list?after=garbage&limit=3", 400).at("error").is_string(), true);
}

TEST_F(FakeDriveTest, ChangeFeedGivesEventsMoreAndReset) {
  std::int64_t start = drive.cursor();
  // A page size of 2 splits the three events below into 2 + 1.
  drive.set_changes_page(2);
  // Put, move and remove take numbers start+1, start+2 and start+3.
  std::string id = drive.put_file("a.txt", "one");
  drive.move_file("a.txt", "b.txt");
  drive.remove_file("b.txt");

  json first = get("/sync/changes?cursor=" + std::to_string(start) + "&wait=0");
  ASSERT_EQ(first.at("events").size(), 2u);
  EXPECT_TRUE(first.at("more"));
  EXPECT_EQ(first.at("events")[0].at("kind"), "put");
  EXPECT_EQ(first.at("events")[0].at("sha"), sha256_hex("one"));
  // A move carries the old path as "was" and the file's size, time and hash; 1700000000.0 is the
  // time put_file gives when none is passed.
  EXPECT_EQ(first.at("events")[1], json({{"n", start + 2},
                                         {"kind", "move"},
                                         {"id", id},
                                         {"path", "b.txt"},
                                         {"was", "a.txt"},
                                         {"size", 3},
                                         {"mtime", 1700000000.0},
                                         {"sha", sha256_hex("one")}}));
  // The next page starts at the cursor the first page returned, not at the drive's.
  json second = get("/sync/changes?cursor=" + std::to_string(first.at("cursor").get<std::int64_t>()) + "&wait=0");
  ASSERT_EQ(second.at("events").size(), 1u);
  EXPECT_EQ(second.at("events")[0].at("kind"), "delete");
  EXPECT_FALSE(second.at("more"));
  EXPECT_FALSE(second.at("reset"));
  // Once no more pages remain, the returned cursor catches up with the drive's.
  EXPECT_EQ(second.at("cursor"), drive.cursor());

  // A cursor beyond the drive's or a negative one cannot be continued from, so the answer asks for
  // a reset.
  for (std::int64_t unknown : {drive.cursor() + 5, std::int64_t{-1}}) {
    EXPECT_TRUE(get("/sync/changes?cursor=" + std::to_string(unknown) + "&wait=0").at("reset")) << unknown;
  }
  std::int64_t before_reset = drive.cursor();
  // After a reset, the drive's cursor still moves forward, and every older cursor is refused with
  // a reset.
  drive.reset_feed();
  EXPECT_GT(drive.cursor(), before_reset) << "the cursor never goes back";
  EXPECT_TRUE(get("/sync/changes?cursor=" + std::to_string(before_reset) + "&wait=0").at("reset"));
  // A fresh listing gives a cursor the feed accepts, which is how a client recovers from a reset.
  json fresh = get("/sync/list?after=&limit=10");
  json after_listing =
      get("/sync/changes?cursor=" + std::to_string(fresh.at("cursor").get<std::int64_t>()) + "&wait=0");
  EXPECT_FALSE(after_listing.at("reset"));
}

// The feed's answer is written as text: every path and time must come back as put, whatever
// it holds that JSON escapes, and equal to the events of the same records as a tree of values.
TEST_F(FakeDriveTest, ChangeFeedGivesPathsAndTimesExactly) {
  const std::int64_t start = drive.cursor();
  struct Put {
    std::string path;
    double mtime;
  };
  // Paths with quotes, backslashes, tabs, control bytes, multi-byte UTF-8 and DEL, and times with
  // fractions, zero, tiny and large values.
  const std::vector<Put> puts = {
      {"say \"hi\".txt", 1700000000.0},
      {"back\\slash\\name.txt", 1700000000.5},
      {"tab\there.txt", 1700000001.123456},
      {std::string("bell\x01and\x1f.txt"), 0.0},
      {"\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84.txt", 1e-3},
      {"slash/and \x7f del.txt", 4102444800.999},
  };
  std::vector<std::string> ids;
  // The content includes the path, so each file has a different hash and size.
  for (const Put& put : puts) ids.push_back(drive.put_file(put.path, "bytes of " + put.path, put.mtime));
  drive.move_file(puts[0].path, "moved \"again\"\\.txt");
  // The move and the delete become events 7 and 8 after the six puts.
  drive.remove_file(puts[1].path);

  // Requested directly instead of through `get`, so the raw body can be compared byte for byte at
  // the end.
  auto answer = http->Get("/api/sync/changes?cursor=" + std::to_string(start) + "&wait=0", bearer());
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const json feed = json::parse(answer->body, nullptr, false);
  // Parsing does not throw, so unreadable JSON shows up only as a discarded value.
  ASSERT_FALSE(feed.is_discarded()) << answer->body;
  EXPECT_EQ(feed.at("cursor"), drive.cursor());
  EXPECT_EQ(feed.at("more"), false);
  EXPECT_EQ(feed.at("reset"), false);
  const json& events = feed.at("events");
  // 6 puts + 1 move + 1 delete = 8 events.
  ASSERT_EQ(events.size(), puts.size() + 2);
  for (std::size_t i = 0; i < puts.size(); ++i) {
    SCOPED_TRACE(puts[i].path);
    const std::string bytes = "bytes of " + puts[i].path;
    // Put i has number start + 1 + i, since the puts came first and in order.
    const json expected = {{"n", start + 1 + static_cast<std::int64_t>(i)},
                           {"kind", "put"},
                           {"id", ids[i]},
                           {"path", puts[i].path},
                           {"size", bytes.size()},
                           {"mtime", puts[i].mtime},
                           {"sha", sha256_hex(bytes)}};
    EXPECT_EQ(events[i], expected);
    // Compared as a double, since equality of whole values alone would not prove no bits of the
    // time were lost in text.
    EXPECT_EQ(events[i].at("mtime").get<double>(), puts[i].mtime) << "the time to its last bit";
  }
  EXPECT_EQ(events[puts.size()].at("path"), "moved \"again\"\\.txt");
  EXPECT_EQ(events[puts.size()].at("was"), puts[0].path);
  // A delete carries only its number, kind, id and the path it had, with no size, time or hash.
  EXPECT_EQ(events[puts.size() + 1],
            json({{"n", start + 8}, {"kind", "delete"}, {"id", ids[1]}, {"path", puts[1].path}}));
  // Written as a dump of the same tree would write it, byte for byte.
  EXPECT_EQ(answer->body, feed.dump());
}

TEST_F(FakeDriveTest, LongPollIsWokenByAChangeAndBlocksNothingElse) {
  std::int64_t cursor = drive.cursor();
  // The poll runs on its own thread with its own client and connection, so the fixture client
  // stays free for other requests.
  auto poll = std::async(std::launch::async, [&] {
    httplib::Client poller(drive.account_url());
    // A 90 s read timeout outlasts the 60 s wait, so only the server ends the poll.
    poller.set_read_timeout(90, 0);
    auto answer = poller.Get(("/api/sync/changes?cursor=" + std::to_string(cursor) + "&wait=60").c_str(), bearer());
    return answer ? json::parse(answer->body) : json(nullptr);
  });
  while (drive.request_count(route::changes) == 0) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(get("/sync/info").at("cursor"), cursor) << "other requests go on while a poll is held";
  // 50 ms without an answer shows the poll is waiting, not returning empty.
  EXPECT_EQ(poll.wait_for(50ms), std::future_status::timeout) << "the poll waits for a change";
  drive.put_file("new.txt", "x");
  // 30 s only bounds a broken wake-up; a working one answers at once.
  ASSERT_EQ(poll.wait_for(30s), std::future_status::ready) << "a change wakes the poll";
  json answer = poll.get();
  ASSERT_EQ(answer.at("events").size(), 1u);
  EXPECT_EQ(answer.at("events")[0].at("path"), "new.txt");

  // With nothing new, a one-second wait ends with no events and the cursor unchanged.
  json quiet = get("/sync/changes?cursor=" + std::to_string(drive.cursor()) + "&wait=1");
  EXPECT_TRUE(quiet.at("events").empty());
  EXPECT_EQ(quiet.at("cursor"), drive.cursor());
}

TEST_F(FakeDriveTest, FolderOperationsMovesAndRemovals) {
  std::string sha = sha256_hex("v1");
  drive.put_file("Docs/a.txt", "v1");
  // A new empty folder is made; a folder under an existing file conflicts with 409.
  EXPECT_EQ(post("/sync/mkdir", {{"path", "Docs/Empty"}}).first, 200);
  EXPECT_EQ(post("/sync/mkdir", {{"path", "Docs/a.txt/x"}}).first, 409);
  // "Docs" is listed because a file lies in it, along with the folder made explicitly.
  EXPECT_EQ(get("/sync/folders").at("folders"), json({"Docs", "Docs/Empty"}));

  struct Case {
    const char* what;
    std::string endpoint;
    json body;
    int status;
  };
  // Each refused case gives the request body and the status the drive must return.
  std::vector<Case> refused = {
      {"stale base", "/sync/delete", {{"base", sha256_hex("old")}, {"path", "Docs/a.txt"}}, 409},
      {"missing file", "/sync/delete", {{"base", nullptr}, {"path", "Docs/none.txt"}}, 404},
      {"folder not empty", "/sync/delete", {{"empty", true}, {"path", "Docs"}}, 409},
      {"move with stale base",
       "/sync/move",
       {{"base", sha256_hex("old")}, {"from", "Docs/a.txt"}, {"to", "b.txt"}},
       409},
      {"move onto a folder", "/sync/move", {{"base", sha}, {"from", "Docs/a.txt"}, {"to", "Docs/Empty"}}, 409},
      {"bad path", "/sync/delete", {{"base", nullptr}, {"path", "/Docs/a.txt"}}, 400},
  };
  for (const auto& c : refused) {
    auto [status, answer] = post(c.endpoint, c.body);
    EXPECT_EQ(status, c.status) << c.what << ": " << answer.dump();
    // The cases whose description says "stale" must also return the file as it is now, so the
    // client can compare.
    if (std::string(c.what).find("stale") != std::string::npos) {
      EXPECT_EQ(answer.at("current").at("sha"), sha) << c.what;
      EXPECT_EQ(answer.at("current").at("path"), "Docs/a.txt") << c.what;
    }
  }
  // No refused request changed a file.
  EXPECT_EQ(drive.file_paths(), std::vector<std::string>{"Docs/a.txt"});

  // The right base lets the move go into the empty folder, and that move is logged as the latest
  // change.
  EXPECT_EQ(post("/sync/move", {{"base", sha}, {"from", "Docs/a.txt"}, {"to", "Docs/Empty/b.txt"}}).first, 200);
  EXPECT_EQ(drive.changes().back().kind, "move");
  EXPECT_EQ(post("/sync/delete", {{"base", sha}, {"path", "Docs/Empty/b.txt"}}).first, 200);
  EXPECT_EQ(drive.changes().back().kind, "delete");
  EXPECT_EQ(post("/sync/delete", {{"empty", true}, {"path", "Docs/Empty"}}).first, 200);
  // Removing the same folder a second time finds nothing: 404.
  EXPECT_EQ(post("/sync/delete", {{"empty", true}, {"path", "Docs/Empty"}}).first, 404);
  EXPECT_EQ(post("/sync/computer", {{"name", "Laptop"}}).first, 200);
  // A fresh drive has no computers, so the list holds only the new one.
  EXPECT_EQ(drive.computers(), std::vector<std::string>{"Laptop"});
}

TEST_F(FakeDriveTest, PiecewiseUploadWithConflictsQuotaAndMismatch) {
  // A piece size of 4 splits the 10 bytes into pieces at 0, 4 and 8.
  drive.set_piece_size(4);
  const std::string content = "0123456789";
  json start = {{"base", nullptr},   {"mtime", 1700000123.5},      {"name", "n.txt"},
                {"path", "d/n.txt"}, {"sha", sha256_hex(content)}, {"size", content.size()}};
  auto [status, begun] = post("/sync/upload/start", start);
  ASSERT_EQ(status, 200) << begun.dump();
  EXPECT_EQ(begun.at("piece"), 4);
  EXPECT_EQ(begun.at("have"), 0);
  std::string upload = begun.at("id");
  // Sends raw bytes at an offset; the drive takes only the piece that starts at its current
  // "have".
  auto piece = [&](std::size_t at, const std::string& bytes) {
    auto answer = http->Post(("/api/sync/upload/" + upload + "?at=" + std::to_string(at)).c_str(), bearer(), bytes,
                             "application/octet-stream");
    return std::pair{answer->status, json::parse(answer->body)};
  };
  EXPECT_EQ(piece(0, "0123").second.at("have"), 4);
  // Skipping from 4 to 8 is refused, and the answer says where to continue.
  auto out_of_step = piece(8, "89");
  EXPECT_EQ(out_of_step.first, 409);
  EXPECT_EQ(out_of_step.second.at("have"), 4);
  // Finishing early answers with how much is held instead of making a file.
  EXPECT_EQ(post("/sync/upload/" + upload + "/finish", json::object()).second.at("have"), 4) << "incomplete";
  // A new start of the same content resumes where it stopped.
  EXPECT_EQ(post("/sync/upload/start", start).second.at("have"), 4);
  EXPECT_EQ(piece(4, "4567").first, 200);
  EXPECT_EQ(piece(8, "89").first, 200);
  auto [finished, done] = post("/sync/upload/" + upload + "/finish", json::object());
  ASSERT_EQ(finished, 200) << done.dump();
  // The finished file keeps the time given at the start.
  EXPECT_EQ(done.at("mtime"), 1700000123.5);
  EXPECT_EQ(drive.file_bytes("d/n.txt"), content);
  EXPECT_EQ(drive.file("d/n.txt")->id, done.at("id"));
  EXPECT_EQ(drive.changes().back().kind, "put");

  // A start whose content the drive already holds at that path answers "same".
  EXPECT_TRUE(post("/sync/upload/start", start).second.at("same")) << "the drive holds this content";

  json stale = start;
  stale["sha"] = sha256_hex("other");
  // A null base claims no file exists, yet one does, so the drive refuses with the file it has
  // now.
  auto [conflict, current] = post("/sync/upload/start", stale);  // base null, yet the drive has a file
  EXPECT_EQ(conflict, 409);
  EXPECT_EQ(current.at("error"), "changed");
  EXPECT_EQ(current.at("current").at("sha"), sha256_hex(content));

  // The start announces the hash of "abc"; the piece sends "abd", so finishing must fail with 422
  // and make no file.
  json lying = {{"base", nullptr}, {"mtime", nullptr},         {"name", "l.txt"},
                {"path", "l.txt"}, {"sha", sha256_hex("abc")}, {"size", 3}};
  std::string lie = post("/sync/upload/start", lying).second.at("id");
  upload = lie;
  EXPECT_EQ(piece(0, "abd").first, 200);
  EXPECT_EQ(post("/sync/upload/" + lie + "/finish", json::object()).first, 422);
  EXPECT_FALSE(drive.file("l.txt"));

  // With only 2 bytes free, a 3-byte upload is refused at its start with 507.
  drive.set_quota(drive.used() + 2);
  EXPECT_EQ(post("/sync/upload/start", lying).first, 507);
}

TEST_F(FakeDriveTest, ContentWithRanges) {
  std::string id = drive.put_file("f.bin", "abcdefghij");
  auto whole = http->Get(("/api/sync/f/" + id).c_str(), bearer());
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "abcdefghij");

  httplib::Headers ranged = bearer();
  // An open range from 4 over 10 bytes covers 4 to 9, six bytes, answered with 206.
  ranged.emplace("Range", "bytes=4-");
  auto tail = http->Get(("/api/sync/f/" + id).c_str(), ranged);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "efghij");
  EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes 4-9/10");

  httplib::Headers past = bearer();
  // A range starting at the length is past the end: 416, with the total size in Content-Range.
  past.emplace("Range", "bytes=10-");
  auto beyond = http->Get(("/api/sync/f/" + id).c_str(), past);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */10");
  EXPECT_EQ(http->Get("/api/sync/f/nothing", bearer())->status, 404);
  // Signed-in content lives only under /api/sync/f, so the path without /sync is 404.
  EXPECT_EQ(http->Get(("/api/f/" + id).c_str(), bearer())->status, 404) << "signed-in content carries /sync";

  auto log = drive.requests();
  // Five entries, one per request in this test, since SetUp made none.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_FALSE(log[0].has_range);
  EXPECT_TRUE(log[1].has_range);
  EXPECT_EQ(log[1].range, "bytes=4-");
  EXPECT_EQ(log[1].route, route::content);
  EXPECT_TRUE(log[1].has_authorization);
  EXPECT_EQ(log[2].status, 416);
  // Keep-alive made every request arrive on one connection.
  for (const auto& entry : log) EXPECT_EQ(entry.connection, log[0].connection) << "one kept-alive connection";
}

TEST_F(FakeDriveTest, KeyAddressNeedsNoSignIn) {
  // The key address starts with the account address; the rest is a path prefix the fixture client
  // can use.
  std::string base = drive.tokenless_url().substr(drive.account_url().size());
  std::string id = drive.put_file("k.txt", "key");
  // No Authorization header is sent to any key path here.
  EXPECT_EQ(http->Get((base + "/sync/info").c_str())->status, 200);
  EXPECT_EQ(http->Get((base + "/f/" + id).c_str())->body, "key");
  EXPECT_EQ(http->Get((base + "/sync/f/" + id).c_str())->body, "key");
  // A zero-byte upload needs no pieces and finishes at once.
  json start = {{"base", nullptr}, {"mtime", 1.0}, {"name", "e"}, {"path", "e"}, {"sha", sha256_hex("")}, {"size", 0}};
  auto begun = http->Post((base + "/upload/start").c_str(), start.dump(), "application/json");
  ASSERT_EQ(begun->status, 200);
  std::string upload = json::parse(begun->body).at("id");
  EXPECT_EQ(http->Post((base + "/upload/" + upload + "/finish").c_str(), "", "application/octet-stream")->status, 200);
  EXPECT_EQ(drive.file_bytes("e"), "");
  // An unknown key is refused with 401.
  EXPECT_EQ(http->Get("/k/wrong/sync/info")->status, 401);
}

TEST_F(FakeDriveTest, FaultsArePerRouteAndCounted) {
  std::string id = drive.put_file("big.bin", std::string(4000, 'z'));

  // The next two info requests fail with 503 and this body.
  drive.fail_next(route::info, 503, 2, R"({"error":"busy"})");
  EXPECT_EQ(http->Get("/api/sync/info", bearer())->status, 503);
  // A request to another route does not use up the info faults.
  EXPECT_EQ(http->Get("/api/sync/folders", bearer())->status, 200) << "other routes are untouched";
  auto busy = http->Get("/api/sync/info", bearer());
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, R"({"error":"busy"})");
  // The third info request, after both faults are used, succeeds.
  EXPECT_EQ(http->Get("/api/sync/info", bearer())->status, 200);

  drive.portal_page(route::any_route);
  // An HTML page with status 200 in place of JSON.
  auto portal = http->Get("/api/sync/info", bearer());
  EXPECT_EQ(portal->status, 200);
  EXPECT_NE(portal->get_header_value("Content-Type").find("text/html"), std::string::npos);

  drive.cut_body(route::content, 1000);
  auto cut = http->Get(("/api/sync/f/" + id).c_str(), bearer());
  // Cut after 1000 of 4000 bytes, the answer is lost with its connection; the next request gets
  // all 4000.
  EXPECT_FALSE(cut) << "a body cut short breaks the connection";
  EXPECT_EQ(http->Get(("/api/sync/f/" + id).c_str(), bearer())->body.size(), 4000u);

  drive.stall(route::folders, 3s);
  httplib::Client impatient(drive.account_url());
  // 300,000 µs is 0.3 s, well under the 3 s stall.
  impatient.set_read_timeout(0, 300000);
  EXPECT_FALSE(impatient.Get("/api/sync/folders", bearer())) << "a stalled answer times the client out";
  EXPECT_EQ(http->Get("/api/sync/folders", bearer())->status, 200);

  drive.limit_rate(route::content, 8000);
  auto began = std::chrono::steady_clock::now();
  auto slow = http->Get(("/api/sync/f/" + id).c_str(), bearer());
  EXPECT_EQ(slow->body, std::string(4000, 'z'));
  // 4000 bytes at 8000 per second take 0.5 s; the bound of 400 ms leaves slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms) << "4000 bytes at 8000 bytes per second";
  // A rate of 0 lifts the limit again for later requests.
  drive.limit_rate(route::content, 0);

  drive.expire_access();
  EXPECT_EQ(http->Get("/api/sync/info", bearer())->status, 401);
  auto renewed = http->Post(
      "/oauth/token",
      form({{"grant_type", "refresh_token"}, {"refresh_token", tokens.refresh}, {"client_id", tokens.client_id}}),
      "application/x-www-form-urlencoded");
  ASSERT_EQ(renewed->status, 200);
  // Replacing the fixture's access token changes what `bearer()` sends from here on.
  tokens.access = json::parse(renewed->body).at("access_token");
  EXPECT_EQ(http->Get("/api/sync/info", bearer())->status, 200);

  drive.revoke_refresh_tokens();
  // After revocation, even the refresh token just issued is refused.
  EXPECT_EQ(http->Post("/oauth/token",
                       form({{"grant_type", "refresh_token"},
                             {"refresh_token", json::parse(renewed->body).at("refresh_token")},
                             {"client_id", tokens.client_id}}),
                       "application/x-www-form-urlencoded")
                ->status,
            400);
  // Every info request is counted, faulted ones included: the three against the 503 faults, the
  // portal one, the expired one and the last.
  EXPECT_EQ(drive.request_count(route::info), 6u);
}

TEST(FakeDriveData, FilesFeedAndTokensSurviveARestart) {
  vostal::testing::TempDir data;
  FakeDriveOptions options;
  options.data_dir = (data / "drive").string();
  IssuedTokens tokens;
  std::int64_t cursor = 0;
  {
    FakeDrive first(options);
    tokens = first.issue_tokens();
    first.put_file("Desk/a.txt", "kept", 1234.5);
    first.put_file("Desk/b.txt", "replaced by longer");
    first.put_file("Desk/b.txt", "short");
    first.put_file("Desk/c.txt", "gone");
    first.move_file("Desk/b.txt", "Desk/d.txt");
    first.remove_file("Desk/c.txt");
    // "kept" (4) plus "short" (5), now at Desk/d.txt; the replaced and removed contents no longer
    // count.
    EXPECT_EQ(first.used(), 4u + 5u);
    first.add_computer("Desk");
    // Saved before the first drive is destroyed, to show the feed position survives.
    cursor = first.cursor();
  }
  FakeDrive second(options);
  ASSERT_TRUE(second.start().has_value());
  EXPECT_EQ(second.file_bytes("Desk/a.txt"), "kept");
  EXPECT_EQ(second.file("Desk/a.txt")->mtime, 1234.5);
  EXPECT_EQ(second.used(), 4u + 5u);
  EXPECT_EQ(second.computers(), std::vector<std::string>{"Desk"});
  EXPECT_EQ(second.cursor(), cursor);
  httplib::Client http(second.account_url());
  // A token issued by the first drive is still accepted by the second.
  EXPECT_EQ(http.Get("/api/sync/info", {{"Authorization", "Bearer " + tokens.access}})->status, 200);
}

// A kept drive starts without reading its files' contents: each is read where it is kept at its
// first use, and once. A file whose kept content is gone, or of another size, is dropped at the
// start as before; one whose content goes while the drive runs is answered with an error.
TEST(FakeDriveData, KeptContentsAreReadAtTheirFirstUseNotAtTheStart) {
  vostal::testing::TempDir data;
  FakeDriveOptions options;
  options.data_dir = (data / "drive").string();
  // Contents are kept under blobs/, named by the hex hash of their bytes.
  const auto blob = [&](const std::string& bytes) { return data / "drive" / "blobs" / sha256_hex(bytes); };
  {
    FakeDrive first(options);
    first.put_file("big.bin", "first content");
    first.put_file("lost.txt", "lost");
    first.put_file("short.txt", "cut short");
    first.put_file("gone.txt", "gone later");
  }
  std::filesystem::remove(blob("lost"));
  // The kept content of "cut short" now has 3 bytes instead of 9, a size mismatch.
  vostal::testing::write_file(blob("cut short"), "cut");

  FakeDrive second(options);
  ASSERT_TRUE(second.start().has_value());
  EXPECT_FALSE(second.file("lost.txt"));
  EXPECT_FALSE(second.file("short.txt"));
  // Only the two intact files remain: 13 + 10 = 23 bytes.
  EXPECT_EQ(second.used(), std::string("first content").size() + std::string("gone later").size());

  // Bytes of the same size put in the blob's place after the start are what the drive serves.
  vostal::testing::write_file(blob("first content"), "other content");
  const IssuedTokens tokens = second.issue_tokens();
  const httplib::Headers bearer = {{"Authorization", "Bearer " + tokens.access}};
  httplib::Client http(second.account_url());
  // The drive serves the bytes put in place after the start, so it did not read them at the start.
  auto served = http.Get(("/api/sync/f/" + second.file("big.bin")->id).c_str(), bearer);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "other content");
  vostal::testing::write_file(blob("first content"), "third content");
  // The second replacement is not seen: the content was read once and kept.
  EXPECT_EQ(second.file_bytes("big.bin"), "other content") << "read once";

  std::filesystem::remove(blob("gone later"));
  auto gone = http.Get(("/api/sync/f/" + second.file("gone.txt")->id).c_str(), bearer);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 500);
  // Content gone while the drive runs gives 500, and the drive has no bytes for the file.
  EXPECT_EQ(second.file_bytes("gone.txt"), std::nullopt);
}

// A file put through the command channel is as new as the put, unless the command says when it was
// written; a time that is not a number is refused and puts nothing.
TEST(FakeDriveCommands, APutHasTheTimeOfThePutUnlessItGivesOne) {
  FakeDrive drive;
  // Seconds since the epoch as a double, the same unit as `mtime`.
  const auto seconds_now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const double before = seconds_now();
  EXPECT_EQ(json::parse(run_command(drive, R"({"op":"put","path":"Notes/now.txt","text":"a"})")).at("ok"), true);
  const double after = seconds_now();
  ASSERT_TRUE(drive.file("Notes/now.txt"));
  EXPECT_GE(drive.file("Notes/now.txt")->mtime, before);
  // The file's time lies between the moments just before and just after the command.
  EXPECT_LE(drive.file("Notes/now.txt")->mtime, after);

  EXPECT_EQ(
      json::parse(run_command(drive, R"({"op":"put","path":"Notes/old.txt","text":"b","mtime":1234.5})")).at("ok"),
      true);
  EXPECT_EQ(drive.file("Notes/old.txt")->mtime, 1234.5);

  // A text time and a null time are both refused with the same error object.
  for (const char* bad : {R"({"op":"put","path":"Notes/bad.txt","text":"c","mtime":"yesterday"})",
                          R"({"op":"put","path":"Notes/bad.txt","text":"c","mtime":null})"}) {
    EXPECT_EQ(json::parse(run_command(drive, bad)),
              (json{{"ok", false}, {"error", "put's \"mtime\" is a number of seconds since 1970"}}))
        << bad;
  }
  // The refused command put no file.
  EXPECT_FALSE(drive.file("Notes/bad.txt"));
}

}  // namespace
}  // namespace vostal::fake
