// scan_local over 100,000 files in 1,000 folders against a bare readdir + fstatat walk
// of the same warm tree, in paired rounds; each scan is timed until its result is freed,
// and runs as a turn's does, its tables sized from the scan before.
// Then the scan's peak heap per file. With a number of folders, that many of 100 files
// (10000 for a million files).
// Usage: scan_bench [rounds] [folders]   (default 5 rounds, 1000 folders)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bare_walk.h"
#include "heap_peak.h"
#include "rounds.h"
#include "scan/local_scan.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFilesPerFolder = 100;

void build_tree(const std::string& root, int folders) {
  char name[64];
  for (int d = 0; d < folders; ++d) {
    std::snprintf(name, sizeof name, "/folder-%04d", d);
    std::string folder = root + name;
    if (::mkdir(folder.c_str(), 0755) != 0) std::abort();
    for (int f = 0; f < kFilesPerFolder; ++f) {
      std::snprintf(name, sizeof name, "/document-%05d.txt", f);
      int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "x", 1) != 1) std::abort();
      ::close(fd);
    }
  }
}

// The calling thread's processor time, in seconds.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Work>
double cpu_seconds_of(Work&& work) {
  const double start = thread_cpu_seconds();
  work();
  return thread_cpu_seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from(argc > 1 ? argv[1] : nullptr, 5);
  vostal::testing::TempDir tmp;
  const std::string root = tmp.path().string();
  const int folders = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 1000;
  const int files = folders * kFilesPerFolder;
  std::printf("scan_bench: %d files in %d folders under %s, %d paired rounds\n", files, folders, root.c_str(), rounds);
  build_tree(root, folders);

  bench::Spread walk;
  bench::Spread scan;
  bench::Spread ratio;
  bench::Spread cpu_ratio;  // in the thread's processor time, which others' load on the machine changes less
  long walked = 0;
  std::size_t scanned = 0;
  bool failed = false;
  bench::bare_walk(AT_FDCWD, root.c_str());  // warms the caches for both
  vostal::ScanSize last;
  if (auto first = vostal::scan_local(tmp.path(), {}, vostal::system_file_system())) last = first->files.scan_size();
  for (int round = 0; round < rounds; ++round) {
    double walk_cpu = 0;
    double scan_cpu = 0;
    const double walk_seconds = bench::seconds_of(
        [&] { walk_cpu = cpu_seconds_of([&] { walked = bench::bare_walk(AT_FDCWD, root.c_str()); }); });
    const double scan_seconds = bench::seconds_of([&] {
      const double cpu_start = thread_cpu_seconds();
      auto result = vostal::scan_local(tmp.path(), {}, vostal::system_file_system(), last);
      if (!result) {
        std::fprintf(stderr, "scan failed: %s\n", result.error().text.c_str());
        failed = true;
        return;
      }
      scanned = result->files.size();
      last = result->files.scan_size();
      result = vostal::fail(vostal::SyncError::io_text("freed"));
      scan_cpu = thread_cpu_seconds() - cpu_start;
    });  // the result is freed inside the timed stretch
    if (failed) return 1;
    walk.add(walk_seconds * 1e3);
    scan.add(scan_seconds * 1e3);
    ratio.add(scan_seconds / walk_seconds);
    cpu_ratio.add(scan_cpu / walk_cpu);
  }

  // One more scan, untimed, with the heap counted; freed inside the window so the peak is the scan's own.
  heap_peak::start();
  {
    auto result = vostal::scan_local(tmp.path(), {}, vostal::system_file_system(), last);
    if (!result) return 1;
  }
  const long long peak = heap_peak::stop();

  std::printf("walk       %s ms (%ld files)\n", walk.text("%.1f").c_str(), walked);
  std::printf("scan       %s ms (%zu files, result freed)\n", scan.text("%.1f").c_str(), scanned);
  std::printf("scan/walk  %s x   (goal at most 1.25: %s, %zu of %zu rounds within)\n", ratio.text("%.2f").c_str(),
              ratio.median() <= 1.25 ? "met" : "missed", ratio.count_at_most(1.25), ratio.count());
  std::printf("scan/walk in processor time %s x\n", cpu_ratio.text("%.2f").c_str());
  std::printf("scan peak heap %.1f MiB, %.0f B per file\n", static_cast<double>(peak) / 1048576.0,
              static_cast<double>(peak) / static_cast<double>(scanned));
  return scanned == static_cast<std::size_t>(walked) ? 0 : 1;
}
