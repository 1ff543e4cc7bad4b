// The turn with nothing to do (sync_once over a folder where disk, drive and state agree)
// at 10,000 and 100,000 files, and at 1,000,000 when asked, since that writes a million
// files. Each size runs in a process of its own. Per size, in paired rounds: the bare
// readdir + fstatat walk, scan_local as a turn runs it (its tables sized from the scan
// before; until its result is freed) and the turn; then the
// turns after a change (one file edited here, one in the drive, 1,000 edited here), each
// the turn that carries it (whole, and up to its first transfer) and the quiet turn
// after; then the plan's peak heap per tracked file and the rows the Session keeps
// between turns. Before all of that, the first turn over the same folder with a state of
// its own, as on a new computer linked to a drive already in step: wall and processor time
// and the peak memory, and where the turn's thread waited. Each figure with a goal is
// printed beside it.
// Usage: turn_bench [1m|10k|100k] [first|later] [rounds]   (1m: 1,000,000 files too; 10k or
// 100k: that size alone; first: the first turn alone; later: all but the first turn's
// rounds, whose single recording turn still runs)
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bare_walk.h"
#include "bench_turns.h"
#include "engine/plan.h"
#include "engine/resident_rows.h"
#include "engine/session.h"
#include "engine/sync_once.h"
#include "fake_drive/fake_drive.h"
#include "heap_peak.h"
#include "lib/shown_texts.h"
#include "processes.h"
#include "rounds.h"
#include "scan/local_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vostal;
using namespace bench;

constexpr int kPerFolder = 1000;
constexpr int kManyEdits = 1000;

std::string folder_name(int folder) {
  char name[32];
  std::snprintf(name, sizeof name, "folder-%04d", folder);
  return name;
}

std::string file_name(int i) { return "document " + std::to_string(i) + ".txt"; }
std::string content(int i) { return "content of file " + std::to_string(i); }

// The same files on the disk and in the drive, every time long past.
void lay_out(fake::FakeDrive& drive, const fs::path& root, int files) {
  const std::string top = root.string();
  if (::mkdir(top.c_str(), 0755) != 0) die("mkdir " + top);
  for (int first = 0; first < files; first += kPerFolder) {
    const std::string folder = folder_name(first / kPerFolder);
    const std::string on_disk = top + "/" + folder;
    if (::mkdir(on_disk.c_str(), 0755) != 0) die("mkdir " + on_disk);
    for (int i = first; i < std::min(files, first + kPerFolder); ++i) {
      const std::string path = on_disk + "/" + file_name(i);
      const std::string bytes = content(i);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write " + path);
      ::close(fd);
      set_settled(path);
      drive.put_file(folder + "/" + file_name(i), bytes, static_cast<double>(settled_time));
    }
    set_settled(on_disk);
  }
  set_settled(top);
}

// The CPU time the whole process spent on the work, in seconds.
template <class Work>
double cpu_seconds_of(Work&& work) {
  timespec start{};
  timespec end{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  work();
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

// Writes new content into a file of the layout, settled at a time of its own.
void edit_here(const fs::path& root, int i, int round) {
  const std::string path = (root / folder_name(i / kPerFolder) / file_name(i)).string();
  const std::string bytes = content(i) + " edited in round " + std::to_string(round);
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write " + path);
  ::close(fd);
  const timespec times[2] = {{settled_time + 1 + round, 0}, {settled_time + 1 + round, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) die("utimensat " + path);
}

Report turn(Session& session) {
  auto report = sync_once(session, [](const std::string&) {});
  if (!report) die("turn: " + sync_error_text(report.error()));
  return std::move(*report);
}

// A turn timed as a whole and up to its first transfer (the first line that says a
// file is being sent or fetched): what comes after is the transfers' own time.
struct TimedTurn {
  Report report;
  double seconds = 0;
  double before_transfers = 0;
};

TimedTurn timed_turn(Session& session) {
  TimedTurn timed;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> first_transfer;
  auto report = sync_once(session, [&](const std::string& line) {
    if (!first_transfer && (line.starts_with(shown::sending) || line.starts_with(shown::fetching))) {
      first_transfer = std::chrono::steady_clock::now();
    }
  });
  const auto end = std::chrono::steady_clock::now();
  if (!report) die("turn: " + sync_error_text(report.error()));
  timed.report = std::move(*report);
  timed.seconds = std::chrono::duration<double>(end - start).count();
  timed.before_transfers = std::chrono::duration<double>(first_transfer.value_or(end) - start).count();
  return timed;
}

// Whether a figure meets a goal of at most `goal`: by its median, and in how many rounds.
std::string met(const bench::Spread& figure, double goal) {
  std::string text = figure.median() <= goal ? "met" : "missed";
  return text + ", " + std::to_string(figure.count_at_most(goal)) + " of " + std::to_string(figure.count()) +
         " rounds within";
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
double status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::strtod(line.c_str() + key.size() + 1, nullptr) * 1024;
  }
  return 0;
}

// The calling thread's time on a core and time waiting in the run queue for one, in seconds
// (/proc/thread-self/schedstat); zeros when it cannot be read.
std::pair<double, double> thread_sched_seconds() {
  std::ifstream schedstat("/proc/thread-self/schedstat");
  double on_core = 0;
  double waiting = 0;
  schedstat >> on_core >> waiting;
  return {on_core * 1e-9, waiting * 1e-9};
}

// Starts the peak resident size again from the current one.
void reset_resident_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// What one first turn measured, written by the process that ran it.
struct FirstTurn {
  double wall = 0;
  double cpu = 0;
  double heap_peak = 0;  // operator new and SQLite
  double resident_rise = 0;
  double main_waiting = 0;  // the turn's thread, waiting for a core
  double main_blocked = 0;  // the turn's thread, neither on a core nor waiting for one
  std::uint64_t same = 0;
  bool done = false;
};

// The goals of the first turn over a folder already in step.
constexpr double kWallPerCpuGoal = 1.3;
constexpr double kCpuPerFileGoal = 60e-6;  // reading and hashing small files: under 60 s at 1 M
// Peak memory per file: a goal for a folder of kBytesPerFileGoalFrom files or more.
constexpr double kBytesPerFileGoal = 300;
constexpr int kBytesPerFileGoalFrom = 100'000;

// The first turn over the laid-out folder, in rounds: each with a new state folder, and in a
// process of its own, so that its heap and processor time are the client's alone while the
// drive serves it from this process.
void first_turns(const fake::FakeDrive& drive, const fs::path& root, const fs::path& states, int files, int rounds) {
  auto* shared = static_cast<FirstTurn*>(
      ::mmap(nullptr, sizeof(FirstTurn), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) die("mmap");
  bench::Spread wall, cpu, per_cpu, heap, resident, drive_cpu, waiting, blocked;
  for (int round = 0; round < rounds; ++round) {
    const fs::path state = states / ("first-" + std::to_string(round));
    *shared = FirstTurn{};
    ::malloc_trim(0);  // the heap this process freed is not there for the turn to reuse unseen
    int failed = 0;
    const double served = cpu_seconds_of([&] {
      failed = bench::in_own_process([&] {
        Session session = open_session_on(drive, root, state, "Bench");
        FirstTurn figures;
        reset_resident_peak();
        const double resident_before = status_bytes("VmRSS");
        heap_peak::start();
        Report report;
        const auto [core_before, waiting_before] = thread_sched_seconds();
        figures.cpu = cpu_seconds_of([&] { figures.wall = bench::seconds_of([&] { report = turn(session); }); });
        const auto [core_after, waiting_after] = thread_sched_seconds();
        figures.main_waiting = waiting_after - waiting_before;
        figures.main_blocked = figures.wall - (core_after - core_before) - figures.main_waiting;
        figures.heap_peak = static_cast<double>(heap_peak::stop());
        figures.resident_rise = status_bytes("VmHWM") - resident_before;
        figures.same = report.same;
        if (report.same != static_cast<std::uint64_t>(files) || !quiet(report)) {
          std::fprintf(stderr, "turn_bench: the first turn was not the same everywhere: %s\n",
                       report_json_text(report).c_str());
          return 1;
        }
        figures.done = true;
        *shared = figures;
        return 0;
      });
    });
    std::error_code ignored;
    fs::remove_all(state, ignored);
    if (failed != 0 || !shared->done) die("the first turn failed in round " + std::to_string(round));
    wall.add(shared->wall);
    cpu.add(shared->cpu);
    per_cpu.add(shared->wall / shared->cpu);
    heap.add(shared->heap_peak / files);
    resident.add(shared->resident_rise / files);
    drive_cpu.add(served);
    waiting.add(shared->main_waiting);
    blocked.add(shared->main_blocked);
  }
  ::munmap(shared, sizeof(FirstTurn));
  std::printf("%d files, the first turn with a new state, %d rounds:\n", files, rounds);
  std::printf("  wall        %s s\n", wall.text("%.2f").c_str());
  std::printf("  CPU         %s s (goal under %.1f s: %s)\n", cpu.text("%.2f").c_str(), kCpuPerFileGoal * files,
              met(cpu, kCpuPerFileGoal * files).c_str());
  std::printf("  wall/CPU    %s x (goal at most %.1f: %s)\n", per_cpu.text("%.2f").c_str(), kWallPerCpuGoal,
              met(per_cpu, kWallPerCpuGoal).c_str());
  // The memory a file costs is a goal for a large folder: in a small one, what any turn needs
  // whatever the count is spread over few files.
  auto memory_goal = [&](const bench::Spread& spread) {
    char text[96];
    if (files >= kBytesPerFileGoalFrom) {
      std::snprintf(text, sizeof text, "goal at most %.0f: %s", kBytesPerFileGoal,
                    met(spread, kBytesPerFileGoal).c_str());
    } else {
      std::snprintf(text, sizeof text, "the goal of at most %.0f is for 100,000 files and more", kBytesPerFileGoal);
    }
    return std::string(text);
  };
  std::printf("  peak heap   %s B per file (%s)\n", heap.text("%.0f").c_str(), memory_goal(heap).c_str());
  std::printf("  peak resident rise %s B per file (%s)\n", resident.text("%.0f").c_str(),
              memory_goal(resident).c_str());
  std::printf("  the drive's CPU meanwhile %s s\n", drive_cpu.text("%.2f").c_str());
  std::printf("  the turn's thread off its core: waiting for one %s s, blocked %s s\n", waiting.text("%.2f").c_str(),
              blocked.text("%.2f").c_str());
  std::fflush(stdout);
}

// Which turns a run times.
enum class Part { all, first, later };

int measure(int files, int rounds, Part part) {
  fake::FakeDrive drive;
  if (!drive.start()) die("the fake drive did not start");
  vostal::testing::TempDir dir;
  const double laid = bench::seconds_of([&] { lay_out(drive, dir / "root", files); });
  if (part != Part::later) first_turns(drive, dir / "root", dir.path(), files, rounds);
  if (part == Part::first) return 0;

  Session session = open_session_on(drive, dir / "root", dir / "state", "Bench");
  const Config& config = session.config;

  // The first turns list the drive, hash the files and record them; then nothing is left to do.
  int recording_turns = 0;
  const double recording = bench::seconds_of([&] {
    while (!quiet(turn(session))) {
      if (++recording_turns == 10) die("no quiet turn after 10");
    }
  });

  const std::string root = config.root.string();
  bench::Spread walk;
  bench::Spread scan;
  bench::Spread quiet_turn;
  bench::Spread reading_turn;
  bench::Spread turn_per_scan;
  bench::Spread scan_per_walk;
  bench::Spread scan_per_walk_cpu;  // in processor time, which others' load on the machine changes less
  bench::Spread local_carry, local_next, drive_carry, drive_next, many_carry, many_next;  // per scan
  bench::Spread local_next_cpu, drive_next_cpu, many_next_cpu;                            // per the scan's CPU time
  bench::Spread local_untransferred, drive_untransferred, many_untransferred;  // before the first transfer, per scan
  std::uint64_t same = 0;
  bench::bare_walk(AT_FDCWD, root.c_str());  // warms the caches for all three
  for (int round = 0; round < rounds; ++round) {
    long walked = 0;
    double walk_cpu = 0;
    const double walk_seconds = bench::seconds_of(
        [&] { walk_cpu = cpu_seconds_of([&] { walked = bench::bare_walk(AT_FDCWD, root.c_str()); }); });
    std::size_t scanned = 0;
    double scan_cpu_first = 0;
    const double scan_seconds = bench::seconds_of([&] {
      scan_cpu_first = cpu_seconds_of([&] {
        auto result = scan_local(config.root, Rules{}, system_file_system(), session.last_scan);
        if (!result) die("scan: " + result.error().text);
        scanned = result->files.size();
      });
    });
    scan_per_walk_cpu.add(scan_cpu_first / walk_cpu);
    Report report;
    const double turn_seconds = bench::seconds_of([&] { report = turn(session); });
    // The same turn once the rows kept from the last one no longer count, as after any
    // change: it reads every row again.
    session.rows.reset();
    Report reread;
    reading_turn.add(bench::seconds_of([&] { reread = turn(session); }));
    if (!quiet(reread)) die("round " + std::to_string(round) + ": the turn that read the rows did something");
    if (walked < files || scanned != static_cast<std::size_t>(files) || !quiet(report)) {
      die("round " + std::to_string(round) + ": walked " + std::to_string(walked) + ", scanned " +
          std::to_string(scanned) + ", turn " + report_json_text(report));
    }
    same = report.same;
    // After changes: the turn that carries them, then the next turn, which finds nothing.
    // On a busy machine the CPU time the process spends tells more than the time passed:
    // both are taken, each per the scan's.
    const double scan_cpu = cpu_seconds_of([&] {
      auto result = scan_local(config.root, Rules{}, system_file_system(), session.last_scan);
      if (!result) die("scan: " + result.error().text);
    });
    auto after = [&](const char* what, auto change, bench::Spread& carrying, bench::Spread& untransferred,
                     bench::Spread& next, bench::Spread& next_cpu, auto done) {
      change(0);
      TimedTurn carrying_turn = timed_turn(session);
      Report carried = std::move(carrying_turn.report);
      carrying.add(carrying_turn.seconds / scan_seconds);
      untransferred.add(carrying_turn.before_transfers / scan_seconds);
      if (!done(carried)) die(std::string(what) + ": the change was not carried: " + report_json_text(carried));
      Report quiet_after;
      next.add(bench::seconds_of([&] { quiet_after = turn(session); }) / scan_seconds);
      if (!quiet(quiet_after)) die(std::string(what) + ": the turn after did something");
      // The same once more, in CPU time: the change, its turn, and the turn after.
      change(1);
      (void)cpu_seconds_of([&] { carried = turn(session); });
      if (!done(carried)) die(std::string(what) + ": the change was not carried: " + report_json_text(carried));
      next_cpu.add(cpu_seconds_of([&] { quiet_after = turn(session); }) / scan_cpu);
      if (!quiet(quiet_after)) die(std::string(what) + ": the turn after did something");
    };
    const int step = files / 7 + 1;
    after(
        "edit here", [&](int pass) { edit_here(config.root, (round * step) % files, 2 * round + pass); }, local_carry,
        local_untransferred, local_next, local_next_cpu, [](const Report& r) { return r.sent == 1; });
    after(
        "edit there",
        [&](int pass) {
          const int i = (round * step + step / 2) % files;
          drive.put_file(folder_name(i / kPerFolder) + "/" + file_name(i),
                         content(i) + " edited there " + std::to_string(2 * round + pass),
                         static_cast<double>(settled_time + 1 + 2 * round + pass));
        },
        drive_carry, drive_untransferred, drive_next, drive_next_cpu, [](const Report& r) { return r.fetched == 1; });
    after(
        "1,000 edits here",
        [&](int pass) {
          for (int k = 0; k < kManyEdits; ++k)
            edit_here(config.root, (k * (files / kManyEdits) + round + 1) % files, 2 * round + pass);
        },
        many_carry, many_untransferred, many_next, many_next_cpu, [](const Report& r) { return r.sent == kManyEdits; });
    walk.add(walk_seconds);
    scan.add(scan_seconds);
    quiet_turn.add(turn_seconds);
    turn_per_scan.add(turn_seconds / scan_seconds);
    scan_per_walk.add(scan_seconds / walk_seconds);
  }

  // The plan of such a turn with its heap counted, the plan it returns included.
  heap_peak::start();
  {
    auto plan = make_plan(session);
    if (!plan) die("plan: " + sync_error_text(plan.error()));
  }
  const double plan_bytes = static_cast<double>(heap_peak::stop()) / files;
  // The rows the Session keeps between turns, which such a plan reads in place.
  const double resident_bytes = session.rows ? static_cast<double>(session.rows->heap_bytes()) / files : 0;
  // The same plan when the rows are read anew: their reading counts in its peak.
  session.rows.reset();
  heap_peak::start();
  {
    auto plan = make_plan(session);
    if (!plan) die("plan: " + sync_error_text(plan.error()));
  }
  const double reading_plan_bytes = static_cast<double>(heap_peak::stop()) / files;
  const double read_bytes = session.rows ? static_cast<double>(session.rows->heap_bytes()) / files : 0;

  std::printf("%d files (laid out in %.1f s; %d recording turns, %.1f s), %d paired rounds, same %llu:\n", files, laid,
              recording_turns + 1, recording, rounds, static_cast<unsigned long long>(same));
  std::printf("  turn        %s s\n", quiet_turn.text().c_str());
  std::printf("  turn reading every row %s s\n", reading_turn.text().c_str());
  std::printf("  scan        %s s\n", scan.text().c_str());
  std::printf("  walk        %s s\n", walk.text().c_str());
  std::printf("  turn/scan   %s x   (goal at most 1.10: %s)\n", turn_per_scan.text("%.2f").c_str(),
              met(turn_per_scan, 1.10).c_str());
  std::printf("  scan/walk   %s x   (goal at most 1.25: %s)\n", scan_per_walk.text("%.2f").c_str(),
              met(scan_per_walk, 1.25).c_str());
  std::printf("  scan/walk in processor time %s x\n", scan_per_walk_cpu.text("%.2f").c_str());
  std::printf("  turn per file %.2f us (median); plan memory %.0f B per tracked file\n",
              quiet_turn.median() / files * 1e6, plan_bytes);
  std::printf("  rows kept between turns %.0f B per tracked file (%.0f B as first read)\n", resident_bytes, read_bytes);
  std::printf("  during a turn, plan and kept rows %.0f B per tracked file (reading every row: %.0f B)\n",
              plan_bytes + resident_bytes, reading_plan_bytes);
  // Per scan: the turn that carries a change, the same up to its first transfer (the turn
  // less the transfers' own time), and the quiet turn after it.
  auto carried = [](const char* what, const bench::Spread& carrying, const bench::Spread& untransferred,
                    const bench::Spread& next) {
    std::printf("  %s, per scan: turn carrying it %s x, up to its first transfer %s x (goal at most 1.30: %s)\n", what,
                carrying.text("%.2f").c_str(), untransferred.text("%.2f").c_str(), met(untransferred, 1.30).c_str());
    std::printf("    the quiet turn after it %s x (goal at most 1.30: %s)\n", next.text("%.2f").c_str(),
                met(next, 1.30).c_str());
  };
  carried("one edit here", local_carry, local_untransferred, local_next);
  carried("one edit there", drive_carry, drive_untransferred, drive_next);
  carried("1,000 edits here", many_carry, many_untransferred, many_next);
  std::printf("  the quiet turn after, CPU time per the scan's: one edit here %s x, one there %s x, 1,000 here %s x\n",
              local_next_cpu.text("%.2f").c_str(), drive_next_cpu.text("%.2f").c_str(),
              many_next_cpu.text("%.2f").c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10'000, 100'000};
  int arg = 1;
  if (argc > arg && std::strcmp(argv[arg], "1m") == 0) {
    sizes.push_back(1'000'000);
    ++arg;
  } else if (argc > arg && std::strcmp(argv[arg], "10k") == 0) {
    sizes = {10'000};
    ++arg;
  } else if (argc > arg && std::strcmp(argv[arg], "100k") == 0) {
    sizes = {100'000};
    ++arg;
  }
  Part part = Part::all;
  if (argc > arg && std::strcmp(argv[arg], "first") == 0) {
    part = Part::first;
    ++arg;
  } else if (argc > arg && std::strcmp(argv[arg], "later") == 0) {
    part = Part::later;
    ++arg;
  }
  const int rounds = bench::rounds_from(argc > arg ? argv[arg] : nullptr, bench::least_rounds);
  std::printf("turn_bench: %s%s\n",
              part == Part::first   ? "the first turn over a folder in step"
              : part == Part::later ? "the turn with nothing to do, and the turns after changes"
                                    : "the first turn over a folder in step, then the turn with nothing to do",
              sizes.size() == 2 ? " (1,000,000 files too with the argument 1m)" : "");
  int failed = 0;
  for (int files : sizes) failed |= bench::in_own_process([&] { return measure(files, rounds, part); });
  return failed;
}
