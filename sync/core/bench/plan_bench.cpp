// make_plan over 100,000 files against the fake drive: a folder where base, drive and
// disk agree (nothing hashed), and one where every file is new here (all hashed).
// Prints files per second, the bare scan of the same tree, and peak memory per file.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/plan.h"
#include "engine/session.h"
#include "fake_drive/fake_drive.h"
#include "scan/local_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vostal;

constexpr int kFiles = 100'000;
constexpr int kPerFolder = 1000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

// Peak resident memory in KiB since the last reset.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
long current_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

Session open(const fake::FakeDrive& drive, const fs::path& dir) {
  Config c;
  c.root = dir / "root";
  c.server = drive.tokenless_url();
  c.account = drive.account_url();
  c.device = "Bench";
  c.state_folder = dir / "state";
  auto s = open_session(std::move(c));
  if (!s) {
    std::fprintf(stderr, "open: %s\n", sync_error_text(s.error()).c_str());
    std::exit(1);
  }
  return std::move(*s);
}

double bare_scan(const fs::path& root) {
  auto start = std::chrono::steady_clock::now();
  auto scan = scan_local(root, Rules{});
  if (!scan) std::exit(1);
  return seconds_since(start);
}

void measure(const char* name, Session& session, const Clock& clock, double scan_seconds) {
  const long before = current_kib();
  reset_peak();
  auto start = std::chrono::steady_clock::now();
  auto plan = make_plan(session, clock);
  const double seconds = seconds_since(start);
  if (!plan) {
    std::fprintf(stderr, "%s: %s\n", name, sync_error_text(plan.error()).c_str());
    std::exit(1);
  }
  const double bytes_per_file = static_cast<double>(peak_kib() - before) * 1024.0 / kFiles;
  std::printf("%-22s %8.0f files/s  (%.2f s, bare scan %.2f s, %.2fx)  peak %.0f B/file  items %zu same %llu\n",
              name, kFiles / seconds, seconds, scan_seconds, seconds / scan_seconds, bytes_per_file,
              plan->items.size(), static_cast<unsigned long long>(plan->same));
}

// Base, drive and disk agree.
int unchanged_case(const Clock& clock) {
  fake::FakeDrive drive;
  if (!drive.start()) return 1;
  vostal::testing::TempDir dir;
  write_tree(dir / "root");
  for (int i = 0; i < kFiles; ++i) drive.put_file(rel_path(i), content(i));
  Session s = open(drive, dir.path());
  if (!make_plan(s, clock)) return 1;  // lists the drive in full
  auto scan = scan_local(dir / "root", Rules{});
  auto remote = s.db.remote_all();
  if (!scan || !remote) return 1;
  for (const auto& r : *remote) {
    const LocalFact& l = scan->files.at(r.path);
    if (!s.db.base_upsert({r.path, r.id, *r.sha, l.size, static_cast<std::int64_t>(l.mtime)})) return 1;
  }
  scan = {};
  const double scan_seconds = bare_scan(dir / "root");
  measure("unchanged", s, clock, scan_seconds);
  return 0;
}

// Every file new here; the drive holds nothing of this folder.
int new_files_case(const Clock& clock) {
  fake::FakeDrive drive;
  if (!drive.start()) return 1;
  vostal::testing::TempDir dir;
  write_tree(dir / "root");
  Session s = open(drive, dir.path());
  const double scan_seconds = bare_scan(dir / "root");
  measure("new local files", s, clock, scan_seconds);
  return 0;
}

// Each case in a process of its own, so one case's heap does not hide the other's peak.
int run_apart(int (*run_case)(const Clock&), const Clock& clock) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = run_case(clock);
    std::fflush(stdout);
    std::_Exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const FakeClock clock(system_clock().unix_nanos() + 3'600'000'000'000);  // every file settled
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "unchanged") return unchanged_case(clock);
  if (only == "new") return new_files_case(clock);
  return run_apart(unchanged_case, clock) | run_apart(new_files_case, clock);
}
