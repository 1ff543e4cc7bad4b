// The approving browser and the application fixture.
#include "support/setup_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

#include "lib/state_db.h"
#include "support/app_fixture.h"
#include "worker.h"

namespace vostal::testing {

namespace fs = std::filesystem;

// The destructor joins every visit thread, so it waits for any visit's HTTP requests to finish.
ApprovingBrowser::~ApprovingBrowser() {
  for (auto& visit : visits_) visit.join();
}

// Each thread captures its own copy of the URL, and the lock covers only the two lists.
void ApprovingBrowser::open_url(std::string_view text) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(text);
  // The sign-in waits for the callback after handing over the address: visit it apart.
  visits_.emplace_back([url = std::string(text)] {
    std::string_view rest = std::string_view(url).substr(url.find("//") + 2);
    const std::string host(rest.substr(0, rest.find('/')));
    auto page = httplib::Client("http://" + host).Get(std::string(rest.substr(rest.find('/'))));
    // Only a 302 counts as approval. Any other status or a failed request ends the visit without
    // touching the callback.
    if (!page || page->status != 302) return;
    const std::string callback = page->get_header_value("Location");
    std::string_view back = std::string_view(callback).substr(callback.find("//") + 2);
    httplib::Client("http://" + std::string(back.substr(0, back.find('/'))))
        .Get(std::string(back.substr(back.find('/'))));
  });
}

std::vector<std::string> ApprovingBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// The shared_ptr has a deleter that does nothing, so the process-wide system clock is shared but
// never freed.
std::shared_ptr<Clock> system_clock_port() {
  return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

namespace {

// The shell's URL port is replaced only when a port is given.
AppPorts ports_with(const FakeShell& shell, std::shared_ptr<UrlPort> urls) {
  AppPorts ports = shell.ports();
  if (urls) ports.urls = std::move(urls);
  return ports;
}

}  // namespace

SetupFixture::SetupFixture(std::shared_ptr<Clock> clock, std::shared_ptr<UrlPort> urls)
    : shell(std::move(clock)),
      home_(tmp / "home"),
      state_(tmp / "state"),
      home_env_("HOME", home_.string()),
      data_env_("XDG_DATA_HOME", (tmp / "data").string()),
      app(make_app(state_, "en", ports_with(shell, std::move(urls)))) {
  // The folders are created after make_app has already run.
  fs::create_directories(home_);
  fs::create_directories(state_);
}

SetupFixture::~SetupFixture() {
  // The worker thread holds the application; it ends before the folders go.
  stop_worker(*app);
  (void)wait_until_no_worker(*app);
}

// The device name is always "test box". The ASSERT ends this function early if saving fails.
void SetupFixture::write_config(const fs::path& root, const std::string& server, const std::string& account) {
  Config config = app_config(state_, root);
  config.server = server;
  config.account = account;
  config.device = "test box";
  ASSERT_TRUE(save_config(config));
}

// A failed load records a test failure and returns a default Config, so the test can keep going.
Config SetupFixture::config() const {
  auto config = load_config(state_);
  EXPECT_TRUE(config) << sync_error_text(config.error());
  return config ? *config : Config{};
}

void SetupFixture::mark_started() { testing::mark_started(state_); }

// This replaces the application's worker body, so each later start runs a recorded scripted
// worker.
void SetupFixture::use_worker(ScriptedWorker& worker) { app->worker_body = worker.body(); }

}  // namespace vostal::testing
