// The stand-in worker, the approving browser and the application fixture.
#include "support/setup_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

#include "lib/state_db.h"
#include "worker.h"

namespace vostal::testing {

namespace fs = std::filesystem;

struct StandInWorker::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int starts = 0;
  int running = 0;
  bool held = false;
  std::vector<fs::path> roots;
  std::vector<WorkerCommand> commands;

  template <class Ready>
  bool wait(std::chrono::milliseconds limit, Ready ready) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, ready);
  }
};

StandInWorker::StandInWorker() : state_(std::make_shared<State>()) {}

WorkerBody StandInWorker::body() {
  return [state = state_](Session session, Sender<WorkerCommand>, Receiver<WorkerCommand> receiver, StatusSink) {
    {
      std::lock_guard lock(state->mutex);
      ++state->starts;
      ++state->running;
      state->roots.push_back(session.config.root);
    }
    state->changed.notify_all();
    while (auto command = receiver.recv()) {
      std::unique_lock lock(state->mutex);
      state->commands.push_back(*command);
      state->changed.notify_all();
      if (*command != WorkerCommand::Stop) continue;
      state->changed.wait(lock, [&] { return !state->held; });
      break;
    }
    {
      std::lock_guard lock(state->mutex);
      --state->running;
    }
    state->changed.notify_all();
  };
}

int StandInWorker::starts() const {
  std::lock_guard lock(state_->mutex);
  return state_->starts;
}

std::vector<fs::path> StandInWorker::roots() const {
  std::lock_guard lock(state_->mutex);
  return state_->roots;
}

std::vector<WorkerCommand> StandInWorker::commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

bool StandInWorker::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running > 0;
}

bool StandInWorker::wait_for_starts(int count, std::chrono::milliseconds limit) const {
  return state_->wait(limit, [&] { return state_->starts >= count; });
}

bool StandInWorker::wait_for_end(std::chrono::milliseconds limit) const {
  return state_->wait(limit, [&] { return state_->running == 0; });
}

bool StandInWorker::wait_for_command(WorkerCommand command, std::chrono::milliseconds limit) const {
  return state_->wait(limit, [&] { return std::ranges::find(state_->commands, command) != state_->commands.end(); });
}

void StandInWorker::hold() {
  std::lock_guard lock(state_->mutex);
  state_->held = true;
}

void StandInWorker::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
  }
  state_->changed.notify_all();
}

ApprovingBrowser::~ApprovingBrowser() {
  for (auto& visit : visits_) visit.join();
}

void ApprovingBrowser::open_url(std::string_view text) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(text);
  // The sign-in waits for the callback after handing over the address: visit it apart.
  visits_.emplace_back([url = std::string(text)] {
    std::string_view rest = std::string_view(url).substr(url.find("//") + 2);
    const std::string host(rest.substr(0, rest.find('/')));
    auto page = httplib::Client("http://" + host).Get(std::string(rest.substr(rest.find('/'))));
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

std::shared_ptr<Clock> system_clock_port() {
  return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

namespace {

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
  fs::create_directories(home_);
  fs::create_directories(state_);
}

SetupFixture::~SetupFixture() {
  // The worker thread holds the application; it ends before the folders go.
  stop_worker(*app);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (worker_running(*app) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void SetupFixture::write_config(const fs::path& root, const std::string& server, const std::string& account) {
  Config config;
  config.root = root;
  config.state_folder = state_;
  config.server = server;
  config.account = account;
  config.device = "test box";
  config.lang = "en";
  ASSERT_TRUE(save_config(config));
}

Config SetupFixture::config() const {
  auto config = load_config(state_);
  EXPECT_TRUE(config) << sync_error_text(config.error());
  return config ? *config : Config{};
}

void SetupFixture::mark_started() {
  auto db = open_state_db(state_);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->meta_set("started", "1"));
}

void SetupFixture::use_worker(StandInWorker& worker) { app->worker_body = worker.body(); }

}  // namespace vostal::testing
