// make_plan over 100,000 files against the fake drive: a folder where base, drive and
// disk agree (nothing hashed), and one where every file is new here (all hashed).
// Prints, over paired rounds, the plan's time, the scan's time of the same tree (until its
// result is freed) and their ratio, then the plan's peak heap per file.
// Usage: plan_bench [unchanged|new|all] [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/plan.h"
#include "engine/session.h"
#include "fake_drive/fake_drive.h"
#include "heap_peak.h"
#include "lib/sqlite_handle.h"
#include "processes.h"
#include "rounds.h"
#include "scan/local_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vostal;

constexpr int kFiles = 100'000;
constexpr int kPerFolder = 1000;
int rounds = bench::least_rounds;

std::string rel_path(int i) {
  return "folder-" + std::to_string(i / kPerFolder) + "/document " + std::to_string(i) + ".txt";
}
std::string content(int i) { return "content of file " + std::to_string(i); }

void write_tree(const fs::path& root) {
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = root / rel_path(i);
    if (i % kPerFolder == 0) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content(i);
  }
}

Session open(const fake::FakeDrive& drive, const fs::path& dir, Clock& clock) {
  Config c;
  c.root = dir / "root";
  c.server = drive.tokenless_url();
  c.account = drive.account_url();
  c.device = "Bench";
  c.state_folder = dir / "state";
  auto s = open_session(std::move(c), system_file_system(), clock);
  if (!s) {
    std::fprintf(stderr, "open: %s\n", sync_error_text(s.error()).c_str());
    std::exit(1);
  }
  return std::move(*s);
}

// The scan until its result is freed.
double bare_scan(const fs::path& root) {
  return bench::seconds_of([&] {
    auto scan = scan_local(root, Rules{}, system_file_system());
    if (!scan) std::exit(1);
  });
}

double timed_plan(const char* name, Session& session) {
  return bench::seconds_of([&] {
    auto plan = make_plan(session);
    if (!plan) {
      std::fprintf(stderr, "%s: %s\n", name, sync_error_text(plan.error()).c_str());
      std::exit(1);
    }
  });
}

// Paired rounds of the scan and make_plan, then one more plan with its heap counted (the
// plan it returns included).
void measure(const char* name, Session& session) {
  bench::Spread scan;
  bench::Spread plan;
  bench::Spread ratio;
  bench::Spread rate;
  for (int round = 0; round < rounds; ++round) {
    const double scan_seconds = bare_scan(session.config.root);
    const double plan_seconds = timed_plan(name, session);
    scan.add(scan_seconds);
    plan.add(plan_seconds);
    ratio.add(plan_seconds / scan_seconds);
    rate.add(kFiles / plan_seconds);
  }
  std::size_t items = 0;
  std::uint64_t same = 0;
  heap_peak::start();
  {
    auto made = make_plan(session);
    if (!made) std::exit(1);
    items = made->items.size();
    same = made->same;
  }
  const double bytes_per_file = static_cast<double>(heap_peak::stop()) / kFiles;
  std::printf("%s, %d files, %d paired rounds (items %zu, same %llu):\n", name, kFiles, rounds, items,
              static_cast<unsigned long long>(same));
  std::printf("  plan       %s s (%s files/s)\n", plan.text().c_str(), rate.text("%.0f").c_str());
  std::printf("  scan       %s s\n", scan.text().c_str());
  std::printf("  plan/scan  %s x\n", ratio.text("%.2f").c_str());
  std::printf("  plan peak heap %.0f B per file\n", bytes_per_file);
}

// Every file as base: the drive's row and the disk's size and time, in one transaction
// of a connection of its own (a commit per row would take minutes under a profiler).
bool record_base(Session& s) {
  auto scan = scan_local(s.config.root, Rules{}, system_file_system());
  auto remote = s.db.remote_all();
  auto conn = SqliteConnection::open(s.config.state_folder / "state.db");
  if (!scan || !remote || !conn) return false;
  auto tx = SqliteTransaction::begin_deferred(*conn);
  if (!tx) return false;
  {
    auto insert = SqliteStatement::prepare(*conn, "INSERT INTO base(path, id, sha, size, lmtime) VALUES(?,?,?,?,?)");
    if (!insert) return false;
    for (const auto& r : *remote) {
      const LocalFact& l = scan->files.at(r.path);
      if (!insert->bind_text(1, r.path) || !insert->bind_text(2, r.id) || !insert->bind_text(3, *r.sha) ||
          !insert->bind_int64(4, static_cast<std::int64_t>(l.size)) ||
          !insert->bind_int64(5, static_cast<std::int64_t>(l.mtime)) || !insert->run() || !insert->reset()) {
        return false;
      }
    }
  }  // finalized before the commit
  return tx->commit().has_value();
}

// Base, drive and disk agree.
int unchanged_case(Clock& clock) {
  fake::FakeDrive drive;
  if (!drive.start()) return 1;
  vostal::testing::TempDir dir;
  write_tree(dir / "root");
  for (int i = 0; i < kFiles; ++i) drive.put_file(rel_path(i), content(i));
  Session s = open(drive, dir.path(), clock);
  if (!make_plan(s)) return 1;  // lists the drive in full
  if (!record_base(s)) return 1;
  measure("unchanged", s);
  return 0;
}

// Every file new here; the drive holds nothing of this folder.
int new_files_case(Clock& clock) {
  fake::FakeDrive drive;
  if (!drive.start()) return 1;
  vostal::testing::TempDir dir;
  write_tree(dir / "root");
  Session s = open(drive, dir.path(), clock);
  measure("new local files", s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  FakeClock clock(system_clock().unix_nanos() + 3'600'000'000'000);  // every file settled
  const std::string only = argc > 1 ? argv[1] : "";
  rounds = bench::rounds_from(argc > 2 ? argv[2] : nullptr, bench::least_rounds);
  if (only == "unchanged") return unchanged_case(clock);
  if (only == "new") return new_files_case(clock);
  // Each case in a process of its own, so one case's heap does not hide the other's peak.
  return bench::in_own_process([&] { return unchanged_case(clock); }) |
         bench::in_own_process([&] { return new_files_case(clock); });
}
