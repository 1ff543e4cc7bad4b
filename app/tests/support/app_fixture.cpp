// The application fixture and its file helpers.
#include "support/app_fixture.h"

#include <pwd.h>
#include <unistd.h>

#include <thread>

#include "api/tokens.h"
#include "lib/state_db.h"
#include "worker.h"

namespace vostal::testing {

std::filesystem::path password_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::filesystem::path(entry->pw_dir) : std::filesystem::path();
}

Config app_config(const std::filesystem::path& state_folder, const std::filesystem::path& root) {
  Config config;
  config.root = root;
  config.server = "https://api.vostal.example";
  config.account = "https://account.vostal.example";
  config.device = "Test computer";
  config.lang = "en";
  config.state_folder = state_folder;
  return config;
}

void write_test_tokens(const std::filesystem::path& state_folder) {
  ASSERT_TRUE(save_tokens({"client", "access", "refresh"}, state_folder));
}

void mark_started(const std::filesystem::path& state_folder) {
  auto db = open_state_db(state_folder);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->meta_set("started", "1"));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

bool wait_until_no_worker(App& app, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (worker_running(app)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void AppFixture::SetUp() {
  app = make_app(state.path(), "en", shell.ports());
  app->worker_body = worker.body();
}

void AppFixture::TearDown() {
  // No worker may outlive the test: it holds the application and the fake shell.
  worker.release_stop();
  (void)stop_worker(*app);
  EXPECT_TRUE(wait_until_no_worker(*app));
  app.reset();
}

Config AppFixture::set_up(const std::string& lang, bool alerts) {
  Config config = app_config(state.path(), sync_folder.path());
  config.lang = lang;
  config.alerts = alerts;
  EXPECT_TRUE(save_config(config));
  return config;
}

void AppFixture::set_up_signed_in() {
  set_up();
  write_test_tokens(state.path());
  mark_started(state.path());
}

}  // namespace vostal::testing
