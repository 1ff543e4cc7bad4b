// A sync worker over 100,000 synced files: what it costs while idle (passes, CPU time,
// read/write system calls, context switches, drive requests), and how soon one edited
// file reaches the drive; each as min – median – max over the rounds.
// Usage: worker_bench [idle seconds a round] [rounds]   (default 20 s, 3 rounds)
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "engine/plan.h"
#include "engine/session.h"
#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "rounds.h"
#include "run/run_loop.h"
#include "scan/local_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vostal;
using Steady = std::chrono::steady_clock;

// At 1000 files to a folder, the 100,000 files fill folders folder-0 through folder-99.
constexpr int kFiles = 100'000;
constexpr int kPerFolder = 1000;

// Index i goes into folder i / kPerFolder, so i = 51017 gives "folder-51/document 51017.txt". The
// same string names the file on disk and on the drive.
std::string rel_path(int i) {
  return "folder-" + std::to_string(i / kPerFolder) + "/document " + std::to_string(i) + ".txt";
}
// Each file's text holds its index, so no two files are alike. The edit rounds put "edited " in
// front of this text.
std::string content(int i) { return "content of file " + std::to_string(i); }

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// A snapshot of this process's own counters. A round's cost is the difference between two
// snapshots, and the fake drive's work is counted with the worker's.
struct Usage {
  double cpu_seconds = 0;
  long voluntary_switches = 0;
  long long read_write_calls = 0;
};

// Adds syscr and syscw, the counts of read and write system calls. If /proc/self/io cannot be
// read, the loop never runs and 0 comes back.
long long io_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  long long total = 0;
  while (io >> key >> value) {
    if (key == "syscr:" || key == "syscw:") total += value;
  }
  return total;
}

// CPU time is user plus system time. For example, 1 s 500000 µs of user time and 0 s 250000 µs of
// system time give 1.75 s. ru_nvcsw counts the times the process gave up the CPU to wait.
Usage usage_now() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  const double cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                     static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  return {cpu, r.ru_nvcsw, io_calls()};
}

// Ends the run with status 1 at once, without unwinding; every setup or timing failure comes here.
void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// The root and the state folder both sit inside the given directory, and both the server and the
// account point at the fake drive.
Config bench_config(const fake::FakeDrive& drive, const fs::path& dir) {
  Config c;
  c.root = dir / "root";
  c.server = drive.tokenless_url();
  c.account = drive.account_url();
  c.device = "Bench";
  c.lang = "en";
  c.on_demand = false;
  c.state_folder = dir / "state";
  return c;
}

// Drive, disk and state agree on every file, as after a finished first sync.
void lay_out_synced_tree(fake::FakeDrive& drive, const Config& config) {
  // A folder is created only at the first file it holds (i % kPerFolder == 0). This works because
  // files are written in index order.
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = config.root / rel_path(i);
    if (i % kPerFolder == 0) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content(i);
    drive.put_file(rel_path(i), content(i));
  }
  // The first plan lists the drive into the session's database. The local scan then gives each
  // base record its size and mtime, so the worker starts with disk, drive and base in agreement.
  auto session = open_session(config, system_file_system(), system_clock());
  if (!session) die("open_session failed");
  if (!make_plan(*session)) die("the first listing failed");
  auto scan = scan_local(config.root, Rules{}, system_file_system());
  auto remote = session->db.remote_all();
  if (!scan || !remote) die("scan or listing failed");
  // files.at throws if a listed path has no local fact; every drive file was also written to disk
  // above under the same rel_path.
  for (const auto& r : *remote) {
    const LocalFact& l = scan->files.at(r.path);
    if (!session->db.base_upsert({r.path, r.id, *r.sha, l.size, static_cast<std::int64_t>(l.mtime)})) die("base");
  }
}

// Shared between the worker's status sink and the main thread; every field is read and written
// under the mutex.
struct Seen {
  std::mutex mutex;
  int passes = 0;
  int up_to_date = 0;
  // The moment the latest "Looking for changes" status arrived; the edit rounds measure it against
  // the time of the write.
  Steady::time_point last_pass_start;
};

}  // namespace

int main(int argc, char** argv) {
  // A first argument that is missing, not a number, or not positive falls back to 20 s.
  const int idle_seconds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 20;
  const int rounds = bench::rounds_from(argc > 2 ? argv[2] : nullptr, bench::least_rounds);
  fake::FakeDrive drive;
  if (!drive.start()) die("the fake drive did not start");
  vostal::testing::TempDir dir;
  const Config config = bench_config(drive, dir.path());
  fs::create_directories(config.state_folder);
  if (!save_config(config)) die("save_config failed");
  auto laid = Steady::now();
  lay_out_synced_tree(drive, config);
  std::printf("worker_bench: laid out %d synced files in %.1f s; %d rounds\n", kFiles, seconds_since(laid), rounds);

  // A fresh session, separate from the one used for the layout; this one is moved into the worker
  // thread.
  auto session = open_session(config, system_file_system(), system_clock());
  if (!session) die("open_session failed");
  auto [sender, receiver] = make_channel<WorkerCommand>();
  // Keeps a copy of the sender for main, because the original is moved into the worker and Stop
  // still has to be sent at the end.
  Sender<WorkerCommand> control = sender;
  Seen seen;
  // Runs on the worker thread. A pass is counted only when the note matches "Looking for changes"
  // exactly, and each UpToDate status counts as one finished pass.
  StatusSink sink = [&seen](const Status& s) {
    std::lock_guard lock(seen.mutex);
    if (s.note == "Looking for changes") {
      ++seen.passes;
      seen.last_pass_start = Steady::now();
    }
    if (s.state == StatusState::UpToDate) ++seen.up_to_date;
  };
  const auto started = Steady::now();
  // Session, sender and receiver move into the thread, while the sink and seen are captured by
  // reference. They stay valid because the worker is joined before main returns.
  std::thread worker([&, s = std::move(*session), tx = std::move(sender), rx = std::move(receiver)]() mutable {
    run_loop(std::move(s), std::move(tx), std::move(rx), sink);
  });
  auto up_to_date = [&seen] {
    std::lock_guard lock(seen.mutex);
    return seen.up_to_date;
  };
  auto passes = [&seen] {
    std::lock_guard lock(seen.mutex);
    return seen.passes;
  };
  while (up_to_date() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Counts from before the thread started until the first UpToDate, so the whole first pass over
  // all the files is included.
  std::printf("first pass over %d files: %.2f s\n", kFiles, seconds_since(started));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the long poll settle in

  bench::Spread idle_passes;
  bench::Spread idle_cpu;
  bench::Spread idle_calls;
  bench::Spread idle_switches;
  bench::Spread idle_requests;
  // Each round sleeps idle_seconds and records deltas. No file changes during this time, so every
  // pass, call and request counted is idle overhead.
  for (int round = 0; round < rounds; ++round) {
    const int passes_before = passes();
    const std::size_t requests_before = drive.request_count();
    const Usage before = usage_now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const Usage after = usage_now();
    idle_passes.add(passes() - passes_before);
    idle_cpu.add(after.cpu_seconds - before.cpu_seconds);
    idle_calls.add(static_cast<double>(after.read_write_calls - before.read_write_calls));
    idle_switches.add(static_cast<double>(after.voluntary_switches - before.voluntary_switches));
    idle_requests.add(static_cast<double>(drive.request_count() - requests_before));
  }
  std::printf("idle, each round %d s (the process, fake drive included):\n", idle_seconds);
  std::printf("  passes                       %s\n", idle_passes.text("%.0f").c_str());
  std::printf("  CPU                          %s s\n", idle_cpu.text().c_str());
  std::printf("  read/write calls             %s\n", idle_calls.text("%.0f").c_str());
  std::printf("  voluntary context switches   %s\n", idle_switches.text("%.0f").c_str());
  std::printf("  drive requests               %s\n", idle_requests.text("%.0f").c_str());

  bench::Spread reached;
  bench::Spread pass_began;
  bench::Spread pass_took;
  for (int round = 0; round < rounds; ++round) {
    // The edited index moves by 1001 each round: 50017, 51018, 52019. Each round therefore changes
    // a different, untouched file in a different folder.
    const int edited = kFiles / 2 + 17 + round * 1001;
    const std::string new_content = "edited " + content(edited);
    const auto edit = Steady::now();
    // The temporary stream is flushed and closed at the end of this statement, so the new bytes
    // are on disk before polling starts.
    std::ofstream(config.root / rel_path(edited), std::ios::binary | std::ios::trunc) << new_content;
    // Polls the drive every 10 ms until its bytes equal the new text, and gives up after 60 s.
    while (drive.file_bytes(rel_path(edited)) != std::optional<std::string>(new_content)) {
      if (seconds_since(edit) > 60) die("the edited file never reached the drive");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double total = seconds_since(edit);
    double began = 0;
    {
      std::lock_guard lock(seen.mutex);
      // last_pass_start belongs to whichever pass began most recently, which is the one that
      // carried the edit. The rest of the arrival time is counted as that pass's own length.
      began = std::chrono::duration<double>(seen.last_pass_start - edit).count();
    }
    reached.add(total);
    pass_began.add(began);
    pass_took.add(total - began);
    // Waits for one more UpToDate so the next round starts with the worker idle. The wait also
    // stops 60 s after the edit without failing.
    const int up_to_date_before = up_to_date();
    while (up_to_date() == up_to_date_before && seconds_since(edit) < 60) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::printf("one edited file in the drive after %s s\n", reached.text("%.2f").c_str());
  std::printf("  its pass began %s s after the write (the 2-s quiet wait), and took %s s\n",
              pass_began.text("%.2f").c_str(), pass_took.text("%.2f").c_str());

  // Stop goes through the copy kept above; join waits for run_loop to return before the process
  // exits.
  control.send(WorkerCommand::Stop);
  worker.join();
  return 0;
}
