// The drive client against the fake drive over loopback: status triage,
// the token renewal, tokenless addresses and kept-alive connections.
#include "api/api_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <thread>

#include "api/drive.h"
#include "fake_drive/fake_drive.h"
#include "support/http_recorder.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
namespace route = fake::route;

// The error text expected whenever an answer cannot be the drive's: a 200 whose body is not a JSON
// object, or a portal page.
const std::string not_from_vostal = "the answer did not come from vostal; a network sign-in page, perhaps";

// Each test starts the fake drive and saves freshly issued tokens in a temporary state folder. The
// account address gets two extra trailing slashes so the client's trimming can be checked.
class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.start());
    fake::IssuedTokens issued = drive.issue_tokens();
    signed_in = {issued.client_id, issued.access, issued.refresh};
    ASSERT_TRUE(save_tokens(signed_in, state.path()));
    config.server = drive.server_url() + "/";
    config.account = drive.account_url() + "//";
    config.state_folder = state.path();
  }

  // Records a failure but still returns a default-built client, so the test goes on to fail at its
  // own checks.
  ApiClient client() {
    auto made = make_api_client(config);
    EXPECT_TRUE(made) << (made ? "" : sync_error_text(made.error()));
    return made ? *made : ApiClient{};
  }

  // Reads the tokens under the shared mutex. Copies of a client hold the same tokens object, so
  // this also shows what the copies use.
  Tokens held(const ApiClient& c) {
    std::lock_guard lock(c.tokens->mutex);
    return c.tokens->tokens;
  }

  std::string tokens_file() { return read_file(state / "tokens.json"); }

  fake::FakeDrive drive;
  TempDir state;
  Config config;
  Tokens signed_in;
};

// The status defaults to 0, which is what the non-Server errors in these tests carry.
void expect_error(const SyncError& e, ErrorKind kind, const std::string& text, std::uint16_t status = 0) {
  EXPECT_EQ(e.kind, kind) << sync_error_text(e);
  EXPECT_EQ(e.text, text);
  EXPECT_EQ(e.status, status);
}

TEST_F(ApiClientTest, BuildsFromTheSettings) {
  config.up_kbps = 3;
  config.down_kbps = std::numeric_limits<std::uint64_t>::max();
  ApiClient c = client();
  EXPECT_EQ(c.server, drive.server_url());
  EXPECT_EQ(c.account, drive.account_url());
  EXPECT_EQ(c.prefix, "/sync");
  EXPECT_EQ(c.home, state.path());
  EXPECT_EQ(c.there, "");
  EXPECT_EQ(held(c), signed_in);
  // Kilobytes per second become bytes per second: 3 × 1024 = 3072. A maximum setting stays at the
  // maximum instead of wrapping.
  EXPECT_EQ(c.up->rate.load(), 3072u);
  EXPECT_EQ(c.down->rate.load(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(c.agent, c.poll_agent);
  // The ordinary agent and the change-feed poll agent are separate, and each has its own read
  // limit: 120 s and 80 s.
  EXPECT_EQ(c.agent->timeouts().read, std::chrono::seconds(120));
  EXPECT_EQ(c.poll_agent->timeouts().read, std::chrono::seconds(80));

  // A pair reads the sync folder's sign-in from home.
  TempDir pair_state;
  Config pair = config;
  pair.state_folder = pair_state.path();
  pair.home = state.path();
  pair.pair = Pair{"p1", "/somewhere", "Laptop/Photos", false};
  auto pair_client = make_api_client(pair);
  ASSERT_TRUE(pair_client);
  EXPECT_EQ(pair_client->there, "Laptop/Photos");
  EXPECT_EQ(pair_client->home, state.path());
}

TEST_F(ApiClientTest, StatusClassesOfGetAndPost) {
  ApiClient c = client();
  auto info = get_json(c, "/sync/info");
  ASSERT_TRUE(info) << sync_error_text(info.error());
  EXPECT_TRUE(info->contains("cursor"));

  auto posted = post_json(c, "/sync/computer", json{{"name", "Laptop"}});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->first, 200);
  EXPECT_EQ(drive.computers(), std::vector<std::string>{"Laptop"});

  const std::string html = "<html><body>Not here</body></html>";
  drive.fail_next(route::info, 404, 1, html, "text/html");
  // GET turns a failing status into an error. An HTML body has no error text, so the error says
  // "no reason given".
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Server, "no reason given", 404);
  drive.fail_next(route::computer, 404, 1, html, "text/html");
  posted = post_json(c, "/sync/computer", json{{"name", "Laptop"}});
  ASSERT_TRUE(posted);
  // POST hands a 404 back as a status with a null body, leaving the decision to the caller.
  EXPECT_EQ(posted->first, 404);
  EXPECT_TRUE(posted->second.is_null());

  drive.fail_next(route::info, 503);
  // 5xx statuses and statuses out of range count as offline, not as a server refusal.
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Offline, "the server answered 503");
  drive.fail_next(route::computer, 503);
  expect_error(post_json(c, "/sync/computer", json{{"name", "x"}}).error(), ErrorKind::Offline,
               "the server answered 503");
  drive.fail_next(route::computer, 600);
  expect_error(post_json(c, "/sync/computer", json{{"name", "x"}}).error(), ErrorKind::Offline,
               "the server answered 600");

  drive.fail_next(route::computer, 507, 1, R"({"error":"no room"})");
  posted = post_json(c, "/sync/computer", json{{"name", "x"}});
  ASSERT_TRUE(posted);
  // A 507 with a JSON error comes back from POST as the status and its body. GET turns the same
  // answer into a Server error with the body's text.
  EXPECT_EQ(*posted, (JsonAnswer{507, json{{"error", "no room"}}}));
  drive.fail_next(route::info, 507, 1, R"({"error":"no room"})");
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Server, "no room", 507);

  drive.fail_next(route::info, 409, 1, R"({"error":""})");
  // An empty error string is kept as it is. An error that is not a string falls back to "no reason
  // given".
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Server, "", 409);
  drive.fail_next(route::info, 409, 1, R"({"error":5})");
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Server, "no reason given", 409);

  drive.portal_page(route::info);
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Offline, not_from_vostal);
  drive.portal_page(route::computer);
  expect_error(post_json(c, "/sync/computer", json{{"name", "x"}}).error(), ErrorKind::Offline, not_from_vostal);
  for (const char* body : {"", "[1,2]", "\"text\"", "null"}) {
    drive.fail_next(route::info, 200, 1, body);
    expect_error(get_json(c, "/sync/info").error(), ErrorKind::Offline, not_from_vostal);
  }
  // A body cut short is unreadable, which for a 200 means no object came.
  drive.cut_body(route::info, 10);
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Offline, not_from_vostal);

  // Another answer with its body through the caller's sink.
  drive.fail_next(route::info, 404, 1, R"({"error":"gone"})");
  BufferSink sink(1024);
  // Through authorized_request, the status and raw body reach the caller's sink without any of the
  // triage above.
  auto answer = authorized_request(c, get_request(c, endpoint_url(c, "/sync/info"), {}), sink);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(sink.body(), R"({"error":"gone"})");
}

TEST_F(ApiClientTest, NoAnswerIsOffline) {
  // Port 1 on loopback is expected to refuse the connection. The failure must come back as Offline
  // with a text, not an empty error.
  config.server = "http://127.0.0.1:1/api";
  ApiClient c = client();
  auto info = get_json(c, "/sync/info");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, ErrorKind::Offline);
  EXPECT_FALSE(info.error().text.empty());
}

TEST_F(ApiClientTest, AJsonAnswerPastTheCapIsUnreadable) {
  ApiClient c = client();
  // 2 << 20 bytes is 2 MiB of padding against a 1 MiB sink. The sink stops reading, yet the
  // request still returns an answer that says it was cut.
  drive.fail_next(route::info, 200, 1, R"({"pad":")" + std::string(2 << 20, 'x') + R"("})");
  BufferSink small(1 << 20);
  auto answer = authorized_request(c, get_request(c, endpoint_url(c, "/sync/info"), {}), small);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(small.over_cap());
  EXPECT_TRUE(answer->stopped_by_sink);
}

// Each kind of answer is read up to what its largest honest form needs, and no further.
TEST_F(ApiClientTest, EachKindOfJsonAnswerHasItsOwnCap) {
  ApiClient c = client();
  // The padded body keeps the fields that a feed and a listing need, so the cases that are read
  // parse as well as pass the cap.
  auto padded = [](std::size_t bytes) {
    return R"({"events":[],"cursor":1,"files":[],"pad":")" + std::string(bytes, 'x') + R"("})";
  };
  struct Case {
    const char* what;
    std::string_view route;
    std::size_t pad;
    std::function<Result<void>()> ask;
    std::string refusal;  // empty: read
  };
  // The caps are 1 MiB by default, 16 MiB for a listing page and 32 MiB for the change feed. Each
  // padding is chosen just under or over them: 2 MiB fails the default but fits a listing, 17
  // exceeds 16, 20 fits 32, and 33 exceeds it.
  const std::vector<Case> cases{
      {"a small answer", route::info, 2u << 20,
       [&]() -> Result<void> {
         auto a = get_json(c, "/sync/info");
         if (!a) return fail(a.error());
         return {};
       },
       "the answer was larger than 1 MiB, more than any such answer should be"},
      {"a listing page", route::list, 2u << 20,
       [&]() -> Result<void> {
         auto a = get_json(c, "/sync/list", {}, list_page_answer_cap);
         if (!a) return fail(a.error());
         return {};
       },
       ""},
      {"a listing page too large", route::list, 17u << 20,
       [&]() -> Result<void> {
         auto a = get_json(c, "/sync/list", {}, list_page_answer_cap);
         if (!a) return fail(a.error());
         return {};
       },
       "the answer was larger than 16 MiB, more than any such answer should be"},
      {"a feed answer", route::changes, 20u << 20,
       [&]() -> Result<void> {
         auto a = fetch_changes(c, 0, 0);
         if (!a) return fail(a.error());
         return {};
       },
       ""},
      {"a feed answer too large", route::changes, 33u << 20,
       [&]() -> Result<void> {
         auto a = fetch_changes(c, 0, 0);
         if (!a) return fail(a.error());
         return {};
       },
       "the answer was larger than 32 MiB, more than any such answer should be"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    drive.fail_next(k.route, 200, 1, padded(k.pad));
    auto read = k.ask();
    if (k.refusal.empty()) {
      EXPECT_TRUE(read) << sync_error_text(read.error());
    } else {
      ASSERT_FALSE(read);
      // A refused size is a Server error with the answer's status 200, not an offline one.
      expect_error(read.error(), ErrorKind::Server, k.refusal, 200);
    }
  }
}

TEST_F(ApiClientTest, AnExpiredAccessIsRenewedOnceAndTheRequestSentAgain) {
  ApiClient c = client();
  drive.expire_access();
  drive.clear_log();
  auto info = get_json(c, "/sync/info");
  ASSERT_TRUE(info) << sync_error_text(info.error());
  EXPECT_EQ(drive.renewals(), 1u);

  // The expected sequence is the 401, then the token request sent without an Authorization header,
  // then the same request sent again, which succeeds.
  auto log = drive.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].route, route::info);
  EXPECT_EQ(log[0].status, 401);
  EXPECT_EQ(log[1].route, route::oauth_token);
  EXPECT_FALSE(log[1].has_authorization);
  EXPECT_EQ(log[2].route, route::info);
  EXPECT_EQ(log[2].status, 200);

  Tokens renewed = held(c);
  EXPECT_EQ(renewed.client_id, signed_in.client_id);
  EXPECT_NE(renewed.access, signed_in.access);
  EXPECT_NE(renewed.refresh, signed_in.refresh);
  // Both renewed tokens are written back to tokens.json, which is readable only by its owner.
  EXPECT_EQ(load_tokens(state.path()), renewed);
  struct stat st {};
  ASSERT_EQ(::stat((state / "tokens.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A copy shares the renewed sign-in.
  ApiClient copy = c;
  EXPECT_TRUE(get_json(copy, "/sync/info"));
  EXPECT_EQ(drive.renewals(), 1u);
}

TEST_F(ApiClientTest, ASecond401InOneCallIsSignedOut) {
  ApiClient c = client();
  // Two 401s in a row: the first starts a renewal. The second means the renewed token is also
  // refused, so the call ends signed out instead of renewing again.
  drive.fail_next(route::info, 401, 2);
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::SignedOut, "");
  EXPECT_EQ(drive.renewals(), 1u);
}

TEST_F(ApiClientTest, EightConcurrent401sCauseOneRenewal) {
  ApiClient c = client();
  drive.expire_access();
  constexpr int threads = 8;
  // The barrier releases all eight copies at once so their 401s overlap. Only one of them may ask
  // the account site, and the others use its result.
  std::barrier start(threads);
  std::vector<Result<json>> results(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i, copy = c] {
      start.arrive_and_wait();
      results[i] = get_json(copy, "/sync/info");
    });
  }
  for (auto& w : workers) w.join();
  for (const auto& r : results) EXPECT_TRUE(r) << sync_error_text(r.error());
  EXPECT_EQ(drive.renewals(), 1u);
  EXPECT_EQ(drive.request_count(route::oauth_token), 1u);
}

TEST_F(ApiClientTest, TokensRewrittenByAnotherProcessAreAdoptedWithoutRenewal) {
  ApiClient c = client();
  drive.expire_access();
  fake::IssuedTokens other = drive.issue_tokens("other");
  Tokens fresh{other.client_id, other.access, other.refresh};
  // Another process saved a different sign-in. The client reads the file on the 401, adopts the
  // new tokens and asks for no renewal.
  ASSERT_TRUE(save_tokens(fresh, state.path()));
  ASSERT_TRUE(get_json(c, "/sync/info"));
  EXPECT_EQ(drive.renewals(), 0u);
  EXPECT_EQ(drive.request_count(route::oauth_token), 0u);
  EXPECT_EQ(held(c), fresh);
}

TEST_F(ApiClientTest, TheSameRefreshTokenOnDiskLeadsToARenewal) {
  ApiClient c = client();
  drive.expire_access();
  // Same refresh token, another access: not a new sign-in.
  ASSERT_TRUE(save_tokens({signed_in.client_id, "stale", signed_in.refresh}, state.path()));
  ASSERT_TRUE(get_json(c, "/sync/info"));
  EXPECT_EQ(drive.renewals(), 1u);
}

TEST_F(ApiClientTest, RenewalFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    ErrorKind kind;
    std::string text;
    // Left at 0 for every kind except Server, which carries the account site's status.
    std::uint16_t answered = 0;  // the status of a Server error
  };
  const std::string not_plain = "the account site answered with a token that is not plain text";
  const Case cases[] = {
      {"refused", 400, R"({"error":"invalid_grant"})", ErrorKind::SignedOut, ""},
      {"access token with a line break", 200, R"({"access_token":"a\r\nX-Evil: 1","refresh_token":"r"})",
       ErrorKind::Server, not_plain, 200},
      {"refresh token with a line break", 200, R"({"access_token":"a","refresh_token":"r\n"})", ErrorKind::Server,
       not_plain, 200},
      {"token not ASCII", 200, R"({"access_token":"caf\u00e9","refresh_token":"r"})", ErrorKind::Server, not_plain,
       200},
      {"unauthorized", 401, "{}", ErrorKind::SignedOut, ""},
      {"no refresh_token", 200, R"({"access_token":"new-access"})", ErrorKind::SignedOut, ""},
      {"refresh_token not text", 200, R"({"access_token":"a","refresh_token":1})", ErrorKind::SignedOut, ""},
      {"server trouble", 502, "", ErrorKind::Offline, "the server answered 502"},
      {"other client error", 403, "", ErrorKind::Offline, "the server answered 403"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ApiClient c = client();
    std::string before = tokens_file();
    drive.expire_access();
    drive.fail_next(route::oauth_token, k.status, 1, k.body);
    auto info = get_json(c, "/sync/info");
    ASSERT_FALSE(info);
    expect_error(info.error(), k.kind, k.text, k.answered);
    // A failed renewal never rewrites tokens.json. The client keeps holding the same access token
    // as the disk.
    EXPECT_EQ(tokens_file(), before);
    EXPECT_EQ(held(c).access, load_tokens(state.path())->access);
    // Start the next case signed in afresh.
    fake::IssuedTokens again = drive.issue_tokens();
    ASSERT_TRUE(save_tokens({again.client_id, again.access, again.refresh}, state.path()));
  }

  // A renewal answer that is not JSON: Offline with the reader's text, which never quotes the body.
  ApiClient c = client();
  drive.expire_access();
  drive.fail_next(route::oauth_token, 200, 1, R"({"access_token":"SECRET-PART)");
  auto info = get_json(c, "/sync/info");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, ErrorKind::Offline);
  EXPECT_EQ(info.error().text.find("SECRET"), std::string::npos) << info.error().text;

  // The real refusal of a revoked refresh token.
  drive.revoke_refresh_tokens();
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::SignedOut, "");
}

TEST_F(ApiClientTest, SignOutSticksWhenTokensJsonIsGone) {
  ApiClient c = client();
  // Without tokens.json the client treats the computer as signed out. It does not renew, and it
  // writes neither the file nor its temporary copy.
  std::filesystem::remove(state / "tokens.json");
  drive.expire_access();
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::SignedOut, "");
  EXPECT_EQ(drive.request_count(route::oauth_token), 0u);
  EXPECT_FALSE(std::filesystem::exists(state / "tokens.json"));
  EXPECT_FALSE(std::filesystem::exists(state / "tokens.json.tmp"));
  // A second call finds it the same way.
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::SignedOut, "");
  EXPECT_FALSE(std::filesystem::exists(state / "tokens.json"));
}

TEST_F(ApiClientTest, SignOutDuringTheRenewalSticksToo) {
  // An account site that renews while the user signs out meanwhile.
  httplib::Server site;
  site.set_keep_alive_max_count(1);  // so that stopping it waits for no idle connection
  // The file is removed while the renewal is in flight. Storing the answer must not bring the
  // sign-in back.
  site.Post("/oauth/token", [&](const httplib::Request&, httplib::Response& answer) {
    std::filesystem::remove(state / "tokens.json");
    answer.set_content(R"({"access_token":"new-access","refresh_token":"new-refresh"})", "application/json");
  });
  int port = site.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { site.listen_after_bind(); });
  while (!site.is_running()) std::this_thread::yield();
  config.account = "http://127.0.0.1:" + std::to_string(port);
  ApiClient c = client();
  drive.expire_access();
  auto info = get_json(c, "/sync/info");
  site.stop();
  serving.join();
  ASSERT_FALSE(info);
  expect_error(info.error(), ErrorKind::SignedOut, "");
  EXPECT_FALSE(std::filesystem::exists(state / "tokens.json"));
  EXPECT_FALSE(std::filesystem::exists(state / "tokens.json.tmp"));
}

// Waits for the renewal to make tokens.json.tmp in the folder and signs out at that moment.
// Nothing when the file does not come within a generous grace.
void sign_out_when_the_temporary_file_appears(const std::filesystem::path& folder, const std::function<void()>& ready) {
  // The watch is added before ready() runs, so a creation of the temporary file cannot happen
  // before the watch exists.
  int events = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(::inotify_add_watch(events, folder.c_str(), IN_CREATE), 0);
  ready();
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd wait{events, POLLIN, 0};
    // Gives up after 20 s without an event, or on a read error. In that case no sign-out happens.
    if (::poll(&wait, 1, 20000) <= 0) break;
    ssize_t n = ::read(events, buffer, sizeof buffer);
    if (n <= 0) break;
    bool appeared = false;
    // The read may hold several events. Each is a fixed header followed by e->len bytes of name,
    // so the offset steps by both.
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0 && std::string_view(e->name) == "tokens.json.tmp") appeared = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (appeared) {
      EXPECT_TRUE(sign_out(folder));
      break;
    }
  }
  ::close(events);
}

// The watcher as a process of its own: this test program run again for this one test.
TEST(SignOutWatcher, SignsOutWhenTheTemporaryFileAppears) {
  // This test does something only when run as the child of the race test, which sets the folder in
  // the environment.
  const char* folder = std::getenv("VOSTAL_TEST_SIGN_OUT_FOLDER");
  if (!folder) GTEST_SKIP() << "started by SignOutAtTheMomentOfTheStoreSticks";
  sign_out_when_the_temporary_file_appears(folder, [&] { testing::write_file(std::string(folder) + ".ready", ""); });
}

TEST_F(ApiClientTest, SignOutAtTheMomentOfTheStoreSticks) {
  // A renewal between its last look at tokens.json and its rename must not sign the computer in again,
  // whether the sign-out comes from a thread of this process or from another process.
  const fs::path ready = state.path().string() + ".ready";
  for (bool other_process : {false, true}) {
    // Ten rounds for a thread and ten for a process. The race depends on timing, so one round may
    // miss the moment.
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(other_process ? "process" : "thread") + " round " + std::to_string(round));
      fake::IssuedTokens issued = drive.issue_tokens();
      ASSERT_TRUE(save_tokens({issued.client_id, issued.access, issued.refresh}, state.path()));
      ApiClient c = client();
      drive.expire_access();
      fs::remove(ready);

      std::thread watcher;
      pid_t child = -1;
      if (other_process) {
        // The child is this same test program, run again with a filter for the watcher test and
        // the folder added to the environment.
        std::string program = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=SignOutWatcher.*";
        std::vector<std::string> env{"VOSTAL_TEST_SIGN_OUT_FOLDER=" + state.path().string()};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> argv{program.data(), filter.data(), nullptr};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
      } else {
        watcher = std::thread(
            [&] { sign_out_when_the_temporary_file_appears(state.path(), [&] { testing::write_file(ready, ""); }); });
      }
      // Waits up to 2000 × 5 ms = 10 s for the watcher to say its watch is in place.
      for (int i = 0; i < 2000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(fs::exists(ready));

      // Either outcome is allowed, but in both the sign-out must win. Neither tokens.json nor its
      // temporary file may be left at the end.
      auto info = get_json(c, "/sync/info");  // renewed and stored, or refused as signed out
      if (!info) {
        EXPECT_EQ(info.error().kind, ErrorKind::SignedOut) << sync_error_text(info.error());
      }
      if (other_process) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      } else {
        watcher.join();
      }
      EXPECT_FALSE(fs::exists(state / "tokens.json"));
      EXPECT_FALSE(fs::exists(state / "tokens.json.tmp"));
    }
  }
  fs::remove(ready);
}

TEST_F(ApiClientTest, DriveErrorTextsNeverShowAHeldToken) {
  ApiClient c = client();
  drive.fail_next(route::info, 403, 1,
                  json{{"error", "token " + signed_in.access + " may not; nor " + signed_in.refresh + "."}}.dump());
  // Every occurrence of a held token becomes "…". The doubled access token in the next answer
  // therefore becomes two of them.
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Server, "token … may not; nor ….", 403);

  drive.fail_next(route::mkdir, 409, 1, json{{"error", signed_in.access + signed_in.access}}.dump());
  auto made = post_json(c, "/sync/mkdir", json{{"path", "x"}});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->first, 409);
  EXPECT_EQ(answer_error_text(made->second), "……");

  // Texts without a token pass as they are.
  drive.fail_next(route::info, 404, 1, json{{"error", "no such thing"}}.dump());
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::Server, "no such thing", 404);
}

TEST_F(ApiClientTest, TokenlessAddressesNeedNoSignIn) {
  std::filesystem::remove(state / "tokens.json");
  // On a tokenless address the client needs no tokens.json. It has no path prefix and sends no
  // Authorization header.
  config.server = drive.tokenless_url() + "/";
  ApiClient c = client();
  EXPECT_EQ(c.prefix, "");
  EXPECT_EQ(c.tokens, nullptr);
  EXPECT_EQ(upload_start_url(c), drive.tokenless_url() + "/upload/start");
  drive.clear_log();
  ASSERT_TRUE(get_json(c, "/sync/info"));
  ASSERT_EQ(drive.requests().size(), 1u);
  EXPECT_FALSE(drive.requests()[0].has_authorization);

  // A 401 without a sign-in is final.
  drive.fail_next(route::info, 401);
  expect_error(get_json(c, "/sync/info").error(), ErrorKind::SignedOut, "");
  EXPECT_EQ(drive.request_count(route::oauth_token), 0u);

  // An address that is not tokenless cannot be used without a sign-in. Building the client fails
  // as signed out for each of these forms.
  for (std::string server : {drive.server_url(), drive.account_url() + "/k/", drive.account_url() + "/k"}) {
    config.server = server;
    auto refused = make_api_client(config);
    ASSERT_FALSE(refused) << server;
    EXPECT_EQ(refused.error().kind, ErrorKind::SignedOut);
  }
}

TEST_F(ApiClientTest, SequentialRequestsOfOneClientAndItsCopiesReuseOneConnection) {
  ApiClient c = client();
  ApiClient copy = c;
  drive.clear_log();
  // Requests alternate between the client and its copy. All ten must arrive on the drive's one
  // connection.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(get_json(i % 2 ? copy : c, "/sync/info"));
  auto log = drive.requests();
  ASSERT_EQ(log.size(), 10u);
  for (const auto& r : log) EXPECT_EQ(r.connection, log[0].connection);
  EXPECT_EQ(drive.connection_count(), 1u);
}

TEST_F(ApiClientTest, EveryRequestNamesTheAgentAndWaitsForNoContinue) {
  testing::HttpRecorder recorder;
  config.server = recorder.url();
  ApiClient c = client();
  ASSERT_TRUE(post_json(c, "/sync/mkdir", json{{"path", "a"}}));
  // The query values are escaped: space, slash and ampersand become %20, %2F and %26, as the
  // recorded path shows.
  ASSERT_TRUE(get_json(c, "/sync/info", {{"after", "a b/c&d"}, {"limit", "5000"}}));
  auto seen = recorder.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("User-Agent"), "vostal-sync/0.2.0");
    EXPECT_FALSE(r.has_header("Expect"));
    EXPECT_EQ(r.header("Authorization"), "Bearer " + signed_in.access);
  }
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"path":"a"})");
  EXPECT_EQ(seen[1].path, "/sync/info?after=a%20b%2Fc%26d&limit=5000");
}

TEST_F(ApiClientTest, RedirectsAreNeverFollowed) {
  testing::HttpRecorder recorder;
  // A 302 is returned as it is, and the address in its Location header is never requested.
  recorder.answer("/sync/info", {302, "", "text/plain", {{"Location", recorder.url() + "/elsewhere"}}});
  config.server = recorder.url();
  ApiClient c = client();
  auto info = get_json(c, "/sync/info");
  ASSERT_FALSE(info);
  expect_error(info.error(), ErrorKind::Server, "no reason given", 302);
  ASSERT_EQ(recorder.requests().size(), 1u);
  EXPECT_EQ(recorder.requests()[0].path, "/sync/info");
}

TEST_F(ApiClientTest, PieceBodiesHaveAFixedLengthPacedOrNot) {
  testing::HttpRecorder recorder;
  config.server = recorder.url();
  ApiClient c = client();
  std::string piece(200'000, 'p');
  // One pass is unpaced with rate 0 and one has a high rate. Both must send a Content-Length body,
  // never a chunked one.
  for (std::uint64_t rate : {0ull, 1ull << 30}) {
    c.up->set_rate(rate);
    DiscardSink sink;
    auto answer = authorized_request(c, piece_request(c, upload_piece_url(c, "up/1", 0), piece), sink);
    ASSERT_TRUE(answer);
    auto r = recorder.requests().back();
    // The upload id's slash is escaped into a single path segment.
    EXPECT_EQ(r.path, "/sync/upload/up%2F1?at=0");
    EXPECT_EQ(r.header("Content-Length"), "200000");
    EXPECT_FALSE(r.has_header("Transfer-Encoding"));
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.body, piece);
  }
  DiscardSink sink;
  // A range from 0 sends no Range header at all. An offset of 12 asks for "bytes=12-".
  ASSERT_TRUE(authorized_request(c, range_get_request(c, file_url(c, "f1"), 0), sink));
  EXPECT_FALSE(recorder.requests().back().has_header("Range"));
  ASSERT_TRUE(authorized_request(c, range_get_request(c, file_url(c, "f1"), 12), sink));
  EXPECT_EQ(recorder.requests().back().header("Range"), "bytes=12-");
  ASSERT_TRUE(authorized_request(c, empty_post_request(c, upload_finish_url(c, "u")), sink));
  EXPECT_EQ(recorder.requests().back().path, "/sync/upload/u/finish");
  EXPECT_EQ(recorder.requests().back().body, "");
}

TEST_F(ApiClientTest, AStalledAnswerTimesOutAfterItsReadLimit) {
  ApiClient c = client();
  // With the two later limits at 1 s, a 3 s stall ends in an offline error with the limit in its
  // text.
  c.agent = std::make_shared<HttpAgent>(
      AgentTimeouts{std::chrono::seconds(20), std::chrono::seconds(1), std::chrono::seconds(1)});
  drive.stall(route::info, std::chrono::milliseconds(3000));
  auto info = get_json(c, "/sync/info");
  ASSERT_FALSE(info);
  expect_error(info.error(), ErrorKind::Offline, "nothing came for 1 seconds");
}

// While the answer is held back, nothing wakes the request: not libcurl, not the limits
// it is still far from. Sending and the answer take a wait or two, whatever the hold lasts.
TEST_F(ApiClientTest, AWaitingRequestWakesOnlyForDataOrItsLimits) {
  ApiClient c = client();
  c.agent = std::make_shared<HttpAgent>(
      AgentTimeouts{std::chrono::seconds(20), std::chrono::seconds(60), std::chrono::seconds(60)});
  // The first call makes the connection, so connecting is not counted among the wakes that are
  // compared below.
  ASSERT_TRUE(get_json(c, "/sync/info"));  // connected
  const std::uint64_t before_quick = c.agent->wakes();
  ASSERT_TRUE(get_json(c, "/sync/info"));
  // A quick answer can come within the first wait, so allow the held one two waits at least.
  const std::uint64_t quick = std::max<std::uint64_t>(c.agent->wakes() - before_quick, 1);

  drive.stall(route::info, std::chrono::milliseconds(3000));
  const std::uint64_t before_held = c.agent->wakes();
  ASSERT_TRUE(get_json(c, "/sync/info"));
  const std::uint64_t held = c.agent->wakes() - before_held;
  EXPECT_LE(held, quick + 1) << "a held answer woke the request " << held << " times";

  // The long poll of the change feed on an idle drive: held for its whole wait.
  const std::int64_t cursor = drive.cursor();
  ASSERT_TRUE(fetch_changes(c, cursor, 1));  // connected
  const std::uint64_t before_poll = c.poll_agent->wakes();
  // Starts from the drive's current cursor, so no events are waiting and the feed holds the
  // request until its wait ends.
  auto idle = fetch_changes(c, cursor, 3);
  ASSERT_TRUE(idle) << sync_error_text(idle.error());
  EXPECT_TRUE(idle->events.empty());
  const std::uint64_t poll_wakes = c.poll_agent->wakes() - before_poll;
  EXPECT_LE(poll_wakes, quick + 1) << "an idle long poll woke " << poll_wakes << " times";
}

TEST_F(ApiClientTest, AnAnswerThatKeepsTricklingEndsAtTheWholeRequestLimit) {
  // Bytes keep coming, so no wait without progress ever runs out; only the
  // limit on the whole request can end it.
  std::string id = drive.put_file("slow.bin", std::string(6000, 's'));
  drive.limit_rate(route::content, 2000);
  ApiClient c = client();
  HttpAgent agent(AgentTimeouts{std::chrono::seconds(20), std::chrono::seconds(20), std::chrono::seconds(20),
                                std::chrono::seconds(1)});
  HttpRequest request;
  request.url = file_url(c, id);
  request.headers = {"Authorization: Bearer " + held(c).access};
  BufferSink sink(1 << 20);
  HttpOutcome outcome = agent.send(request, sink);
  EXPECT_EQ(outcome.failure, "no full answer came within 1 seconds");
  EXPECT_LT(sink.body().size(), 6000u);
}

}  // namespace
}  // namespace vostal
