// The browser sign-in end to end against the fake account service, with a
// test browser handed the authorize address in place of the real one.
#include "auth/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/api_client.h"
#include "fake_drive/fake_drive.h"
#include "support/http_recorder.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

using testing::TempDir;
namespace route = fake::route;
using namespace std::chrono_literals;

// The fixed head of every page the loopback server sends. Each expected page is this head, one
// sentence and a closing </p>.
const std::string page_start =
    "<!doctype html><meta charset=utf-8><meta name=viewport content='width=device-width,initial-scale=1'>"
    "<title>vostal</title><body style='font:18px system-ui;max-width:32em;margin:18vh auto;padding:0 1em;"
    "text-align:center'><p>";

// Builds the exact bytes of the loopback server's answer, so tests compare it whole, header order
// included. Content-Length is the body's byte count, and it is 0 for an empty body.
std::string expected_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
}

// What anything other than the callback gets: a 404 with an empty body.
const std::string not_found = expected_answer("404 Not Found", "");

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes %XY only when two characters follow, so a trailing "%" or "%4" is copied as it
    // stands. For example, "%3A" becomes ':'. A '+' is kept and not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string query_value(std::string_view url, const std::string& name) {
  // Matches the name only right after '?' or '&', so a longer name ending in the same letters is
  // not taken.
  std::size_t at = url.find("?" + name + "=");
  if (at == std::string_view::npos) at = url.find("&" + name + "=");
  // A parameter that is absent yields an empty string.
  if (at == std::string_view::npos) return {};
  // Skips the separator, the name and '='. The value runs to the next '&' or the end and is then
  // decoded. For "?state=ab&x=1" and the name "state", the value is "ab".
  std::string_view rest = url.substr(at + name.size() + 2);
  return percent_decode(rest.substr(0, rest.find('&')));
}

// A connection to the loopback server that has sent its bytes and waits for the answer.
class BrowserConnection {
 public:
  // The constructor connects and sends the request, so by the time open() returns, the server can
  // already read it.
  BrowserConnection(std::uint16_t port, const std::string& bytes) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failed connect is recorded as a test failure, but the object is still built.
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send(bytes);
  }
  ~BrowserConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable: two copies would close the same descriptor.
  BrowserConnection(const BrowserConnection&) = delete;
  BrowserConnection& operator=(const BrowserConnection&) = delete;

  void send(std::string_view bytes) const {
    // Empty bytes send nothing, so open("") gives a connection that has said nothing. MSG_NOSIGNAL
    // keeps a closed peer from raising SIGPIPE, and the send's result is ignored.
    if (!bytes.empty()) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Hangs up at once, with a reset rather than a polite close.
  void reset() {
    // l_onoff set to 1 with l_linger set to 0 makes close send a reset rather than a normal close.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    // Set to -1 so the destructor does not close the descriptor a second time.
    fd_ = -1;
  }
  // Half-closes the connection: the server sees the end of input while this side can still read
  // the answer.
  void finish_sending() const { ::shutdown(fd_, SHUT_WR); }
  // Everything the server answered until it closed.
  std::string answer() const {
    std::string all;
    char buffer[4096];
    for (;;) {
      // Reads until the server closes (0) or an error occurs (below 0). A server that never closes
      // would block here.
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

// A minimal HTTP/1.1 GET that carries only a Host header.
std::string get_request(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Plays the user's browser: what it does with the authorize address is up to the test.
struct Browser {
  std::string authorize;  // the address it was handed
  std::uint16_t port = 0;
  std::string state;
  std::vector<std::unique_ptr<BrowserConnection>> connections;
  // Runs from inside the opener while sign_in_loopback is waiting, so whatever it does happens
  // during that wait.
  std::function<void(Browser&)> act;

  UrlOpener opener() {
    return [this](std::string_view url) {
      authorize = std::string(url);
      std::string redirect = query_value(url, "redirect_uri");
      port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
      // Kept so tests can build callbacks that carry the right state.
      state = query_value(url, "state");
      if (act) act(*this);
    };
  }

  BrowserConnection& open(const std::string& bytes) {
    // Each connection stays open until the Browser is destroyed. unique_ptr keeps the returned
    // reference valid while the vector grows.
    connections.push_back(std::make_unique<BrowserConnection>(port, bytes));
    return *connections.back();
  }

  // Follows the account site's redirect back to the loopback server.
  BrowserConnection& approve() {
    std::string_view url = authorize;
    // Splits the authorize address into host:port and the path with its query, then asks the
    // account site directly.
    std::string_view rest = url.substr(url.find("//") + 2);
    std::string host_port(rest.substr(0, rest.find('/')));
    httplib::Client site("http://" + host_port);
    auto answer = site.Get(std::string(rest.substr(rest.find('/'))));
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->status, 302);
    std::string location = answer->get_header_value("Location");
    // The 302's Location is replayed on the loopback port, sending only the part from "/callback"
    // on.
    return open(get_request(location.substr(location.find("/callback"))));
  }
};

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.start());
    // One answered request: the service is serving, so stopping it later cannot
    // race with its start.
    ASSERT_TRUE(httplib::Client(drive.account_url()).Get("/download/version.json"));
    // The account address carries two trailing slashes. A later check expects the authorize
    // address to start with account_url() + "/oauth/authorize", so sign-in has to cope with them.
    config.account = drive.account_url() + "//";
    config.device = "test box";
    config.lang = "en";
    config.state_folder = state.path() / "app";
  }

  // Uses the fake clock, so waits inside sign-in advance virtual time instead of real time.
  Result<void> sign_in() { return sign_in_loopback(config, browser.opener(), clock); }

  fake::FakeDrive drive;
  TempDir state;
  Config config;
  Browser browser;
  FakeClock clock;
  // clock is declared before this member, so it is already built when its starting instant is read
  // here.
  Clock::Instant started = clock.now();
};

TEST_F(SignInTest, TheBrowserConnectsThisComputer) {
  BrowserConnection* page = nullptr;
  browser.act = [&](Browser& b) { page = &b.approve(); };
  auto signed_in = sign_in();
  ASSERT_TRUE(signed_in) << sync_error_text(signed_in.error());

  std::string tokens_file = config.state_folder / "tokens.json";
  struct stat st {};
  ASSERT_EQ(::stat(tokens_file.c_str(), &st), 0);
  // The tokens file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto tokens = load_tokens(config.state_folder);
  ASSERT_TRUE(tokens);
  auto seen = drive.last_authorize();
  ASSERT_TRUE(seen);
  EXPECT_EQ(tokens->client_id, seen->client_id);
  EXPECT_EQ(seen->redirect_uri, "http://127.0.0.1:" + std::to_string(browser.port) + "/callback");
  EXPECT_EQ(seen->scope, "sync");
  EXPECT_EQ(seen->code_challenge_method, "S256");
  EXPECT_EQ(seen->state.size(), 24u);
  // Together with the size check: exactly 24 lowercase hex characters.
  EXPECT_EQ(seen->state.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(browser.authorize.substr(0, browser.authorize.find('?')), drive.account_url() + "/oauth/authorize");
  // The query's order and escaping are checked exactly: redirect_uri is percent-encoded, and the
  // other values are not.
  EXPECT_EQ(browser.authorize.substr(browser.authorize.find('?')),
            "?response_type=code&client_id=" + seen->client_id + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(browser.port) + "%2Fcallback&scope=sync&state=" + seen->state +
                "&code_challenge=" + seen->code_challenge + "&code_challenge_method=S256");

  ASSERT_TRUE(page);
  EXPECT_EQ(page->answer(),
            expected_answer("200 OK", page_start + "This computer is now connected to vostal. You can close "
                                                   "this window.</p>"));

  // The stored sign-in is a working one.
  Config drive_config;
  drive_config.server = drive.server_url();
  drive_config.account = drive.account_url();
  drive_config.state_folder = config.state_folder;
  auto client = make_api_client(drive_config);
  ASSERT_TRUE(client);
  // A fresh client built from the saved tokens makes an authenticated request, proving the sign-in
  // works.
  EXPECT_TRUE(get_json(*client, "/sync/info"));
}

TEST_F(SignInTest, ABrowserThatTakesItsTimeOnTheRealClock) {
  std::thread later;
  std::string page;
  browser.act = [&](Browser& b) {
    // The approval comes from another thread after a real 400 ms, so sign-in must keep accepting
    // connections while it waits on the real clock.
    later = std::thread([&b, &page] {
      std::this_thread::sleep_for(400ms);  // the wait naps and accepts meanwhile
      page = b.approve().answer();
    });
  };
  auto signed_in = sign_in_loopback(config, browser.opener(), system_clock());
  // Joined before any assertion, so the thread never outlives the page and browser it refers to.
  later.join();
  ASSERT_TRUE(signed_in) << sync_error_text(signed_in.error());
  EXPECT_TRUE(load_tokens(config.state_folder));
  EXPECT_NE(page.find("200 OK"), std::string::npos);
}

TEST_F(SignInTest, ThePageSpeaksTheSettingsLanguage) {
  struct Case {
    const char* lang;
    bool accept;
    std::string sentence;
  };
  // "ko-KR" is not matched to "ko" and gets English. An empty language also gets English.
  std::vector<Case> cases = {
      {"en", true, "This computer is now connected to vostal. You can close this window."},
      {"es", true, "Este ordenador ya está conectado a vostal. Puedes cerrar esta ventana."},
      {"ko", true, "이 컴퓨터가 vostal에 연결되었습니다. 이 창은 닫아도 됩니다."},
      {"ko-KR", true, "This computer is now connected to vostal. You can close this window."},
      {"", false, "Not connected. Try again from the app."},
      {"es", false, "No se conectó. Vuelve a intentarlo desde la aplicación."},
      {"ko", false, "연결되지 않았습니다. 앱에서 다시 시도해 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + (c.accept ? " accepted" : " refused"));
    config.lang = c.lang;
    BrowserConnection* page = nullptr;
    browser.act = [&](Browser& b) {
      // A refusal is produced by a callback with a wrong state.
      page = c.accept ? &b.approve() : &b.open(get_request("/callback?code=x&state=wrong"));
    };
    auto signed_in = sign_in();
    EXPECT_EQ(signed_in.has_value(), c.accept);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->answer(), expected_answer("200 OK", page_start + c.sentence + "</p>"));
  }
}

TEST_F(SignInTest, CallbacksThatDoNotConnect) {
  struct Case {
    const char* name;
    std::function<std::string(const Browser&)> target;
    std::string message;
  };
  const std::string foreign = "The answer from the browser did not belong to this sign-in. Try again.";
  // Every case gets the same refusal page, and only the returned error differs. A state whose name
  // is escaped, or a state given twice, counts as foreign. An error value is cut at markup or
  // after 64 characters.
  std::vector<Case> cases = {
      {"a wrong state", [](const Browser&) { return "/callback?code=abc&state=0123"; }, foreign},
      {"no code", [](const Browser& b) { return "/callback?state=" + b.state; }, foreign},
      {"a state whose name is escaped", [](const Browser& b) { return "/callback?code=a&%73tate=" + b.state; },
       foreign},
      {"the right state first, another last",
       [](const Browser& b) { return "/callback?code=a&state=" + b.state + "&state=x"; }, foreign},
      {"the user said no", [](const Browser& b) { return "/callback?error=access_denied&state=" + b.state; },
       "vostal did not connect this computer (access_denied)."},
      {"an error with markup is cut",
       [](const Browser& b) { return "/callback?error=access_denied%3Cb%3Eyou%3C%2Fb%3E&state=" + b.state; },
       "vostal did not connect this computer (access_denied)."},
      {"an overlong error is cut", [](const Browser&) { return "/callback?error=" + std::string(5000, 'e'); },
       "vostal did not connect this computer (" + std::string(64, 'e') + ")."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserConnection* page = nullptr;
    browser.act = [&](Browser& b) { page = &b.open(get_request(c.target(b))); };
    auto signed_in = sign_in();
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error().kind, ErrorKind::Message);
    EXPECT_EQ(sync_error_text(signed_in.error()), c.message);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->answer(), expected_answer("200 OK", page_start + "Not connected. Try again from the app.</p>"));
  }
  // None of the failed callbacks left tokens behind.
  EXPECT_FALSE(load_tokens(config.state_folder));
}

TEST_F(SignInTest, TheAccountSiteRefusingTheUser) {
  drive.set_authorize_error("access_denied");
  // approve() follows the site's redirect, which brings the error back to the loopback server.
  browser.act = [](Browser& b) { b.approve(); };
  auto signed_in = sign_in();
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(sync_error_text(signed_in.error()), "vostal did not connect this computer (access_denied).");
}

TEST_F(SignInTest, OtherVisitorsAreAnsweredAndTheWaitGoesOn) {
  BrowserConnection* favicon = nullptr;
  BrowserConnection* slash = nullptr;
  BrowserConnection* capital = nullptr;
  BrowserConnection* quiet = nullptr;
  browser.act = [&](Browser& b) {
    favicon = &b.open(get_request("/favicon.ico"));
    slash = &b.open(get_request("/callback/?code=a&state=" + b.state));
    capital = &b.open(get_request("/Callback?code=a&state=" + b.state));
    b.open("").reset();   // hangs up before it is answered: answering it must not end the program
    quiet = &b.open("");  // says nothing and closes its side
    quiet->finish_sending();
    // The real approval comes last: none of the earlier visitors may end the wait.
    b.approve();
  };
  auto signed_in = sign_in();
  ASSERT_TRUE(signed_in) << sync_error_text(signed_in.error());
  // Paths that differ from the callback by a trailing slash or by case get the 404. So does a
  // connection that sent nothing.
  EXPECT_EQ(favicon->answer(), not_found);
  EXPECT_EQ(slash->answer(), not_found);
  EXPECT_EQ(capital->answer(), not_found);
  EXPECT_EQ(quiet->answer(), not_found);
}

// Virtual time whose every nap lets a slow visitor send one more byte.
class TricklingClock final : public Clock {
 public:
  Instant now() const override { return inner_.now(); }
  std::int64_t unix_nanos() const override { return inner_.unix_nanos(); }
  // Each nap advances virtual time and sends one more byte from the slow visitor. The visitor is
  // never silent, yet never finishes its request.
  void sleep_for(Duration d) override {
    inner_.advance(d);
    if (trickler) trickler->send("x");
  }
  // Waits on a condition variable go straight to the inner fake clock and send nothing.
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) override {
    return inner_.wait_until(lock, cv, deadline, ready);
  }
  // While null, naps send nothing. It is set inside the browser action and cleared once sign-in
  // returns.
  BrowserConnection* trickler = nullptr;

 private:
  FakeClock inner_;
};

TEST_F(SignInTest, ASlowVisitorGetsFiveSecondsInAll) {
  TricklingClock trickling;
  BrowserConnection* slow = nullptr;
  browser.act = [&](Browser& b) {
    // An unfinished request line that grows by one byte per nap.
    slow = &b.open("GET /callb");
    trickling.trickler = slow;
    b.approve();
  };
  Clock::Instant begin = trickling.now();
  auto signed_in = sign_in_loopback(config, browser.opener(), trickling);
  trickling.trickler = nullptr;
  ASSERT_TRUE(signed_in) << sync_error_text(signed_in.error());
  // The visitor is cut off after five seconds in total, not five seconds per byte. So sign-in
  // returns between five and six virtual seconds in, and the visitor gets the 404.
  EXPECT_GE(trickling.now() - begin, 5s);
  EXPECT_LT(trickling.now() - begin, 6s);
  EXPECT_EQ(slow->answer(), not_found);
}

TEST_F(SignInTest, NobodyAnswersBeforeTheDeadline) {
  auto signed_in = sign_in();
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(sync_error_text(signed_in.error()), "Nobody answered in the browser. Try signing in again.");
  // With no browser action nothing arrives. The deadline is 600 virtual seconds, plus up to 150 ms
  // for the last nap.
  EXPECT_GE(clock.now() - started, 600s);
  EXPECT_LE(clock.now() - started, 600s + 150ms);
}

TEST_F(SignInTest, AnEmptyCodeIsExchangedAsItCame) {
  // An empty code is passed to the token exchange as it came, and the fake service refuses it with
  // 400.
  browser.act = [](Browser& b) { b.open(get_request("/callback?code=&state=" + b.state)); };
  auto signed_in = sign_in();
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(sync_error_text(signed_in.error()), "vostal answered 400: unknown or used code");
}

TEST_F(SignInTest, AnswersOfTheAccountSite) {
  struct Case {
    const char* name;
    std::string_view route;
    int status;
    std::string body;
    std::string content_type;
    std::string text;
  };
  // A success status that lacks a needed field is reported with status 0. A token holding CR/LF is
  // refused and nothing is saved.
  std::vector<Case> cases = {
      {"registration refused with a reason", route::oauth_register, 400, R"({"error":"invalid_client_metadata"})",
       "application/json", "vostal answered 400: invalid_client_metadata"},
      {"registration refused with a description", route::oauth_register, 400,
       R"({"error":"x","error_description":"no more clients"})", "application/json",
       "vostal answered 400: no more clients"},
      {"registration failing without JSON", route::oauth_register, 500, "<html>oops</html>", "text/html",
       "vostal answered 500: no reason given"},
      {"registration without a client id", route::oauth_register, 201, R"({"client_name":"x"})", "application/json",
       "vostal answered 0: vostal did not accept this app"},
      {"an exchange without tokens", route::oauth_token, 200, R"({"access_token":"a","token_type":"Bearer"})",
       "application/json", "vostal answered 0: vostal gave no key"},
      {"an exchange refused", route::oauth_token, 400, R"({"error":"invalid_grant"})", "application/json",
       "vostal answered 400: invalid_grant"},
      {"an exchange whose token holds a line break", route::oauth_token, 200,
       R"({"access_token":"a\r\nX-Injected: yes","refresh_token":"r","token_type":"Bearer"})", "application/json",
       "vostal answered 200: the account site answered with a token that is not plain text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive.fail_next(c.route, c.status, 1, c.body, c.content_type);
    browser.act = [](Browser& b) { b.approve(); };
    auto signed_in = sign_in();
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(sync_error_text(signed_in.error()), c.text);
    EXPECT_FALSE(load_tokens(config.state_folder));
    // Clears any fault left unused, so the next case starts clean.
    drive.clear_faults();
  }
}

TEST_F(SignInTest, TheRegistrationSaysWhatThisClientIs) {
  testing::HttpRecorder site;
  site.answer("/oauth/register", {400, R"({"error":"closed"})", "application/json", {}});
  // The recorder answers registration with a 400, so sign-in stops after that single request.
  config.account = site.url();
  auto signed_in = sign_in();
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(sync_error_text(signed_in.error()), "vostal answered 400: closed");
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/oauth/register");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
  // Compared byte for byte: keys in alphabetical order, the device name as client_name, and a
  // redirect address without a port.
  EXPECT_EQ(requests[0].body, R"({"client_name":"test box","grant_types":["authorization_code","refresh_token"],)"
                              R"("redirect_uris":["http://127.0.0.1/callback"],"response_types":["code"],)"
                              R"("token_endpoint_auth_method":"none"})");
}

TEST_F(SignInTest, AnAccountSiteThatCannotBeReachedIsOffline) {
  // A port that was free a moment ago: nobody listens there.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the system choose a free port, which getsockname reads back. Closing
  // the socket right after leaves nothing listening there.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  config.account = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto signed_in = sign_in();
  ASSERT_FALSE(signed_in);
  // A refused connection counts as Offline, not as a message error.
  EXPECT_EQ(signed_in.error().kind, ErrorKind::Offline);
}

}  // namespace
}  // namespace vostal
