// Passes per batch: how many passes a running worker makes for one batch of files that
// another computer put into the drive (fetched here), and for one batch the user put into
// the folder (sent), until the worker has been quiet for a while. Real time, real folder
// watchers, the real remote watcher long-polling the fake drive.
// Usage: pass_count_bench [watchers] [rounds]
//   watchers: "both" (default), "no-folder" (the folder watcher sees nothing) or
//   "no-remote" (no remote watcher; the bench sends the one Reload it would)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/session.h"
#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "rounds.h"
#include "run/run_loop.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vostal;
using Steady = std::chrono::steady_clock;

// A worker that started no pass for this long is taken as done with the batch: longer than
// the 2-s quiet wait and a pass over a small folder together.
constexpr auto kQuiet = std::chrono::seconds(5);

void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

int watch_nothing(int, const char*, std::uint32_t) { return 1; }

struct Seen {
  std::mutex mutex;
  int passes = 0;
  int up_to_date = 0;
  Steady::time_point last_pass_start = Steady::now();
  std::vector<std::string> lasts;  // "sent a, fetched b" of each finished pass
};

class Worker {
 public:
  Worker(const std::string& watchers) : watchers_(watchers) {
    if (!drive.start()) die("the fake drive did not start");
    config.root = dir.path() / "root";
    config.server = drive.tokenless_url();
    config.account = drive.account_url();
    config.device = "Bench";
    config.lang = "en";
    config.on_demand = false;
    config.state_folder = dir.path() / "state";
    fs::create_directories(config.root);
    fs::create_directories(config.state_folder);
    if (!save_config(config)) die("save_config failed");
    auto session = open_session(config, system_file_system(), system_clock());
    if (!session) die("open_session failed");
    auto [tx, rx] = make_channel<WorkerCommand>();
    control_ = tx;
    RunOptions options;
    options.sync_roots = false;
    if (watchers == "no-folder") options.add_watch = watch_nothing;
    if (watchers == "no-remote") options.start_remote_watcher = [](RemoteWatchState) { return Result<void>{}; };
    StatusSink sink = [this](const Status& s) {
      std::lock_guard lock(seen_.mutex);
      if (s.note == "Looking for changes") {
        ++seen_.passes;
        seen_.last_pass_start = Steady::now();
      }
      if (s.state == StatusState::UpToDate) ++seen_.up_to_date;
      if (s.report && s.state != StatusState::Syncing)
        seen_.lasts.push_back("sent " + std::to_string(s.report->sent) + ", fetched " +
                              std::to_string(s.report->fetched));
    };
    thread_ = std::thread([this, s = std::move(*session), tx = std::move(tx), rx = std::move(rx), sink,
                           options]() mutable { run_loop(std::move(s), std::move(tx), std::move(rx), sink, options); });
    while (up_to_date() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wait_quiet();
  }

  ~Worker() {
    control_.send(WorkerCommand::Stop);
    thread_.join();
  }

  // Another computer puts the files into the drive; gives the passes until the worker is quiet.
  int fetched_batch(const std::vector<std::string>& names) {
    const int before = passes();
    for (const std::string& name : names) drive.put_file(name, "from the other computer: " + name);
    if (watchers_ == "no-remote") control_.send(WorkerCommand::Reload);
    for (const std::string& name : names) {
      while (!fs::exists(config.root / name)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    wait_quiet();
    return passes() - before;
  }

  // The user puts the files into the folder; gives the passes until the worker is quiet.
  int sent_batch(const std::vector<std::string>& names) {
    const int before = passes();
    for (const std::string& name : names)
      std::ofstream(config.root / name, std::ios::binary) << "written here: " << name;
    if (watchers_ == "no-folder") control_.send(WorkerCommand::LocalChange);
    for (const std::string& name : names) {
      while (!drive.file(name)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    wait_quiet();
    return passes() - before;
  }

  std::vector<std::string> lasts() {
    std::lock_guard lock(seen_.mutex);
    return seen_.lasts;
  }

  fake::FakeDrive drive;
  testing::TempDir dir;
  Config config;

 private:
  int passes() {
    std::lock_guard lock(seen_.mutex);
    return seen_.passes;
  }
  int up_to_date() {
    std::lock_guard lock(seen_.mutex);
    return seen_.up_to_date;
  }
  void wait_quiet() {
    for (;;) {
      Steady::time_point last;
      {
        std::lock_guard lock(seen_.mutex);
        last = seen_.last_pass_start;
      }
      if (Steady::now() - last >= kQuiet) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::string watchers_;
  Seen seen_;
  Sender<WorkerCommand> control_;
  std::thread thread_;
};

std::vector<std::string> batch_names(const char* side, int size, int round) {
  std::vector<std::string> names;
  for (int i = 0; i < size; ++i) {
    names.push_back(std::string(side) + "-" + std::to_string(size) + "-" + std::to_string(round) + "-" +
                    std::to_string(i) + ".txt");
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string watchers = argc > 1 ? argv[1] : "both";
  if (watchers != "both" && watchers != "no-folder" && watchers != "no-remote")
    die("watchers: both, no-folder, no-remote");
  const int rounds = bench::rounds_from(argc > 2 ? argv[2] : nullptr, bench::least_rounds);
  Worker worker(watchers);
  std::printf("pass_count_bench: watchers %s, %d rounds; passes per batch until %lld s without one\n", watchers.c_str(),
              rounds, static_cast<long long>(kQuiet.count()));
  for (int size : {2, 15}) {
    bench::Spread fetched;
    bench::Spread sent;
    for (int round = 0; round < rounds; ++round) {
      fetched.add(worker.fetched_batch(batch_names("there", size, round)));
      sent.add(worker.sent_batch(batch_names("here", size, round)));
    }
    std::printf("  %2d files fetched: %s passes\n", size, fetched.text("%.0f").c_str());
    std::printf("  %2d files sent:    %s passes\n", size, sent.text("%.0f").c_str());
  }
  std::printf("  finished passes, in order:");
  for (const std::string& last : worker.lasts()) std::printf(" [%s]", last.c_str());
  std::printf("\n");
  return 0;
}
