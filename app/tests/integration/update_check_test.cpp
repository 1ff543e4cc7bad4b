// The update check against a loopback HTTP server: where it asks, what it stores, the tray
// and the page event on a change, and the answers that leave everything as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "entry/setup_app.h"
#include "platform/unique_fd.h"
#include "startup.h"
#include "support/app_fixture.h"
#include "support/http_recorder.h"
#include "support/scoped_env.h"
#include "tray/tray.h"
#include "update/update_checker.h"

namespace vostal {
namespace {

using testing::CannedAnswer;
using testing::HttpRecorder;

// This build's own commit and build time; each attempt compares the notice against these two
// values.
constexpr const char* kOwnCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kOwnBuilt = "2026-11-21T06:45:04Z";
constexpr const char* kNewer = "2026-12-01T00:00:00Z";
// The path that every attempt appends to the account site.
constexpr const char* kNoticePath = "/download/version.json";

// Builds a notice body with "built" and "commit" as JSON texts.
std::string notice(const std::string& built, const std::string& commit) {
  return nlohmann::json{{"built", built}, {"commit", commit}}.dump();
}

// A listener that takes connections and never answers: a server that stalls.
class SilentListener {
 public:
  // The value-initialised address has port zero, so bind takes a free loopback port, which
  // getsockname reads back. With a backlog of 8 the kernel completes connections while nobody
  // accepts or answers, so a client waits until its own time limit ends.
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_.get(), 8), 0);
    EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

class UpdateCheck : public testing::AppTest {
 protected:
  // The account is set to the recorder's address and the tray is built on the main thread before
  // every test, so menu changes can be checked.
  void SetUp() override {
    testing::AppTest::SetUp();
    set_account(server.url());
    shell.main->run([&] { ASSERT_TRUE(build_tray(*app)); });
  }
  void set_account(const std::string& account) {
    set_up([&](Config& config) { config.account = account; });
  }
  void answer(const std::string& prefix, int status, const std::string& body) {
    server.answer(prefix, CannedAnswer{status, body, "application/json", {}});
  }
  void redirect(const std::string& prefix, const std::string& location) {
    server.answer(prefix, CannedAnswer{302, "", "text/plain", {{"Location", location}}});
  }
  // Runs one attempt with this build's commit and time, then settles the main loop so that tray
  // and page changes posted to it are visible; the result says whether the stored value changed.
  bool attempt(const NoticeFetchLimits& limits = {}) {
    bool changed = update_attempt(*app, kOwnCommit, kOwnBuilt, limits);
    shell.main->settle();
    return changed;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.path);
    return out;
  }
  // True only when the tray menu has a second entry that is a menu item with id "update".
  bool menu_offers_update() const {
    auto menu = shell.tray->menu();
    if (!menu || menu->entries.size() < 2) return false;
    auto* second = std::get_if<TrayMenuItem>(&menu->entries[1]);
    return second && second->id == "update";
  }

  HttpRecorder server;
};

TEST_F(UpdateCheck, ANewerBuildIsStoredShownInTheTrayAndEmittedOnce) {
  answer(kNoticePath, 200, notice(kNewer, "fedcba9"));
  EXPECT_TRUE(attempt());
  EXPECT_EQ(app->shared.update.get(), kNewer);
  EXPECT_TRUE(menu_offers_update());
  EXPECT_EQ(shell.events->payloads("update"), std::vector<std::string>{"\"" + std::string(kNewer) + "\""});

  // The same answer on a later day changes nothing and says nothing.
  const auto menus = shell.log->count("tray.set_menu");
  // A second identical answer reports no change, emits no second event and sets no new menu.
  EXPECT_FALSE(attempt());
  EXPECT_EQ(shell.events->payloads("update").size(), 1u);
  EXPECT_EQ(shell.log->count("tray.set_menu"), menus);

  // Once the notice names this build again, the value goes and the page hears null.
  answer(kNoticePath, 200, notice("2030-01-01T00:00:00Z", std::string(kOwnCommit).substr(0, 7)));
  EXPECT_TRUE(attempt());
  EXPECT_EQ(app->shared.update.get(), std::nullopt);
  EXPECT_FALSE(menu_offers_update());
  EXPECT_EQ(shell.events->payloads("update"), (std::vector<std::string>{"\"" + std::string(kNewer) + "\"", "null"}));
  // All three attempts asked the same notice path.
  EXPECT_EQ(paths(), (std::vector<std::string>{kNoticePath, kNoticePath, kNoticePath}));
}

TEST_F(UpdateCheck, DecisionTableOverTheWire) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> stored;  // starting from kNewer
  } cases[] = {
      {"own commit's first seven", notice("2030-01-01T00:00:00Z", "0123456"), std::nullopt},
      {"empty commit", notice("2030-01-01T00:00:00Z", ""), std::nullopt},
      {"equal time", notice(kOwnBuilt, "fedcba9"), std::nullopt},
      {"older time", notice("2026-01-01T00:00:00Z", "fedcba9"), std::nullopt},
      {"newer time", notice("2027-02-02T00:00:00Z", "fedcba9"), "2027-02-02T00:00:00Z"},
      // Not texts: the stored value stays.
      {"numeric built", R"({"built":20300101,"commit":"fedcba9"})", kNewer},
      {"missing commit", R"({"built":"2030-01-01T00:00:00Z"})", kNewer},
      {"not JSON", "<html>maintenance</html>", kNewer},
  };
  // Each case first stores kNewer, so a case that keeps the stored value can be told apart from
  // one that clears it or stores a new time; the attempt's return is ignored and only the stored
  // value is checked.
  for (const auto& c : cases) {
    app->shared.update.set(kNewer);
    answer(kNoticePath, 200, c.body);
    attempt();
    EXPECT_EQ(app->shared.update.get(), c.stored) << c.what;
  }
}

TEST_F(UpdateCheck, FailedAttemptsKeepTheStoredValue) {
  app->shared.update.set(kNewer);
  // A 404 and a 500 both report no change, even though their bodies hold a newer notice.
  answer(kNoticePath, 404, notice("2030-01-01T00:00:00Z", "fedcba9"));
  EXPECT_FALSE(attempt());
  answer(kNoticePath, 500, notice("2030-01-01T00:00:00Z", "fedcba9"));
  EXPECT_FALSE(attempt());

  // A server that never answers: the attempt ends at its time limit.
  SilentListener silent;
  set_account(silent.url());
  // The 200 ms limit lets the attempt end at the listener that never answers.
  EXPECT_FALSE(attempt(NoticeFetchLimits{std::chrono::milliseconds(200)}));

  EXPECT_EQ(app->shared.update.get(), kNewer);
  // None of the three failures emitted an update event.
  EXPECT_TRUE(shell.events->payloads("update").empty());
}

TEST_F(UpdateCheck, BodiesAreReadUpToSixtyFourKibibytes) {
  // A notice padded to exactly the cap is read; one byte more ends the attempt.
  const std::string head = R"({"built":")" + std::string(kNewer) + R"(","commit":"fedcba9","pad":")";
  const std::string tail = R"("})";
  // at_cap is 65,536 bytes and over_cap is 65,537, with the padding filling whatever head and tail
  // leave.
  const std::string at_cap = head + std::string(64 * 1024 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_cap.size(), 64u * 1024);
  const std::string over_cap = head + std::string(64 * 1024 + 1 - head.size() - tail.size(), 'x') + tail;

  // The larger body is tried first, while nothing is stored, so false and an empty value show that
  // the body was rejected; the body at the cap then stores kNewer.
  answer(kNoticePath, 200, over_cap);
  EXPECT_FALSE(attempt());
  EXPECT_EQ(app->shared.update.get(), std::nullopt);
  answer(kNoticePath, 200, at_cap);
  EXPECT_TRUE(attempt());
  EXPECT_EQ(app->shared.update.get(), kNewer);
}

TEST_F(UpdateCheck, FiveRedirectsAreFollowedASixthIsNot) {
  answer(kNoticePath, 200, notice(kNewer, "fedcba9"));
  // /hN/download/version.json sends on to /h(N-1)/…, and /h0/… to the notice itself.
  for (int n = 0; n <= 5; ++n) {
    const std::string from = "/h" + std::to_string(n) + kNoticePath;
    const std::string to = n == 0 ? std::string(kNoticePath) : "/h" + std::to_string(n - 1) + kNoticePath;
    // One relative and one absolute Location, both resolved against the current address.
    redirect(from, n % 2 ? to : server.url() + to);
  }
  set_account(server.url() + "/h5");
  // From /h5 the requests go /h5, /h4 … /h0, which is six requests and five redirects followed;
  // the sixth redirect, from /h0 to the notice, is not followed, so the notice itself is never
  // asked for.
  EXPECT_FALSE(attempt());
  EXPECT_EQ(app->shared.update.get(), std::nullopt);
  EXPECT_EQ(paths().size(), 6u) << "the sixth redirect is not followed";

  set_account(server.url() + "/h4");
  // From /h4 exactly five redirects lead to the notice, which is read.
  EXPECT_TRUE(attempt());
  EXPECT_EQ(app->shared.update.get(), kNewer);
  EXPECT_EQ(paths().back(), kNoticePath);
}

TEST_F(UpdateCheck, RedirectsGoToWebAddressesOnly) {
  answer(kNoticePath, 200, notice(kNewer, "fedcba9"));
  // For each of the three schemes, only the redirecting request is made and its target is not
  // fetched, giving three identical paths.
  for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/download/version.json", "gopher://x/"}) {
    redirect("/away" + std::string(kNoticePath), location);
    set_account(server.url() + "/away");
    EXPECT_FALSE(attempt()) << location;
  }
  EXPECT_EQ(app->shared.update.get(), std::nullopt);
  EXPECT_EQ(paths(), (std::vector<std::string>(3, "/away" + std::string(kNoticePath))));
}

TEST_F(UpdateCheck, TrailingSlashesOfTheAccountGiveTheSameRequest) {
  // The prefix "/" answers any path; what is checked is which paths were requested.
  answer("/", 200, notice(kNewer, "fedcba9"));
  for (const std::string& account : {server.url(), server.url() + "/", server.url() + "///"}) {
    set_account(account);
    attempt();
  }
  set_account(server.url() + "/site//");
  attempt();
  // One or several trailing slashes give the same request, and "/site//" keeps its path but drops
  // the slashes, so the notice path follows "/site".
  EXPECT_EQ(paths(),
            (std::vector<std::string>{kNoticePath, kNoticePath, kNoticePath, "/site" + std::string(kNoticePath)}));
}

TEST_F(UpdateCheck, WithoutConfigTheServicesOwnSiteIsAsked) {
  std::filesystem::remove(state / "config.json");
  // With the config file removed, the site falls back to web_address(); once an account is set, it
  // is returned as written, trailing slash included.
  EXPECT_EQ(update_site(*app), web_address());
  set_account("https://account.example/base/");
  EXPECT_EQ(update_site(*app), "https://account.example/base/");
}

// A clock whose day-long sleep holds the checker until the test lets one more day pass.
class DayGate final : public Clock {
 public:
  // Time stands still at zero, so the checker's timing rests only on sleep_for.
  Instant now() const override { return Instant{}; }
  std::int64_t unix_nanos() const override { return 0; }
  // Records each sleep and wakes any waiting test, then blocks until pass_a_day has added a day,
  // taking one away, so each day-long sleep lets exactly one more attempt through.
  void sleep_for(Duration d) override {
    std::unique_lock lock(mutex_);
    slept_.push_back(d);
    changed_.notify_all();
    changed_.wait(lock, [&] { return days_ > 0; });
    --days_;
  }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, Instant,
                  const std::function<bool()>& ready) override {
    // Returns at once with whatever ready() says, without waiting.
    return ready();
  }
  void pass_a_day() {
    std::lock_guard lock(mutex_);
    ++days_;
    changed_.notify_all();
  }
  // Waits up to ten seconds for at least n recorded sleeps.
  bool wait_for_sleeps(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return slept_.size() >= n; });
  }
  std::vector<Duration> slept() {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Duration> slept_;
  int days_ = 0;
};

TEST_F(UpdateCheck, TheCheckerAsksAtOnceAndThenOnceADay) {
  answer(kNoticePath, 200, notice(kNewer, "fedcba9"));
  // The checker never ends: its clock and application live on with the process.
  auto* gate = new DayGate;
  std::thread([app = app, gate] { update_checker(app, kOwnCommit, kOwnBuilt, *gate); }).detach();
  // The first sleep comes only after the first attempt, so by then one request was made and kNewer
  // is stored.
  ASSERT_TRUE(gate->wait_for_sleeps(1));
  EXPECT_EQ(paths().size(), 1u);
  EXPECT_EQ(app->shared.update.get(), kNewer);
  gate->pass_a_day();
  ASSERT_TRUE(gate->wait_for_sleeps(2));
  EXPECT_EQ(paths().size(), 2u);
  // Both sleeps lasted 86,400 seconds, a single day.
  EXPECT_EQ(gate->slept(), (std::vector<Clock::Duration>(2, std::chrono::seconds(86'400))));
}

// The setup step starts the check once the tray is built: the service is asked at every start.
TEST_F(UpdateCheck, TheSetupStepStartsTheCheckAfterTheTray) {
  answer(kNoticePath, 200, notice("2099-01-01T00:00:00Z", "fedcba9"));
  testing::ScopedEnv state_env("VOSTAL_STATE", state.string());
  testing::FakeShell own_shell;
  Result<std::shared_ptr<App>> made = fail(SyncError::message("not run"));
  // setup_app runs on its own shell's main thread with the fixture's worker body.
  own_shell.main->run([&] { made = setup_app(own_shell.ports(), worker.body()); });
  ASSERT_TRUE(made);
  // The check runs off the main thread, so this polls for the update event for up to about ten
  // seconds before settling the main loop.
  for (int i = 0; i < 10'000 && own_shell.events->payloads("update").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  own_shell.main->settle();
  EXPECT_EQ(own_shell.events->payloads("update"), std::vector<std::string>{"\"2099-01-01T00:00:00Z\""});
  EXPECT_EQ(paths(), std::vector<std::string>{kNoticePath});
  EXPECT_EQ((*made)->shared.update.get(), "2099-01-01T00:00:00Z");
  const auto menus = own_shell.tray->menu();
  ASSERT_TRUE(menus);
  // The tray built by setup shows the update entry second.
  EXPECT_EQ(std::get<TrayMenuItem>(menus->entries.at(1)).id, "update");
}

}  // namespace
}  // namespace vostal
