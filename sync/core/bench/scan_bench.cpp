// Times scan_local over 100,000 files in 1,000 folders against a bare readdir + lstat
// walk of the same tree, and measures the scan's peak heap per file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "heap_peak.h"
#include "scan/local_scan.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 5;

void build_tree(const std::string& root) {
  char name[64];
  for (int d = 0; d < kFolders; ++d) {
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

// The least a walk can do: readdir and one lstat per entry, recursing into folders.
long plain_walk(int at_fd, const char* name) {
  int fd = ::openat(at_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  long files = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      files += plain_walk(fd, e->d_name);
    } else if (S_ISREG(st.st_mode)) {
      ++files;
    }
  }
  ::closedir(dir);
  return files;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  vostal::testing::TempDir tmp;
  const std::string root = tmp.path().string();
  std::printf("building %d files in %d folders under %s\n", kFolders * kFilesPerFolder, kFolders, root.c_str());
  build_tree(root);

  double best_plain = 1e9;
  double best_scan = 1e9;
  std::size_t scanned = 0;
  long walked = 0;
  plain_walk(AT_FDCWD, root.c_str());  // warm the caches for both
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    walked = plain_walk(AT_FDCWD, root.c_str());
    best_plain = std::min(best_plain, seconds_since(t0));

    auto t1 = std::chrono::steady_clock::now();
    auto result = vostal::scan_local(tmp.path(), {}, vostal::system_file_system());
    best_scan = std::min(best_scan, seconds_since(t1));
    if (!result) {
      std::fprintf(stderr, "scan failed: %s\n", result.error().text.c_str());
      return 1;
    }
    scanned = result->files.size();
  }

  // One more scan, untimed, with the heap counted; freed inside the window so the peak is the scan's own.
  heap_peak::start();
  {
    auto result = vostal::scan_local(tmp.path(), {}, vostal::system_file_system());
    if (!result) return 1;
  }
  const long long peak = heap_peak::stop();

  std::printf("plain walk: %ld files, best of %d: %.1f ms\n", walked, kRounds, best_plain * 1e3);
  std::printf("scan_local: %zu files, best of %d: %.1f ms\n", scanned, kRounds, best_scan * 1e3);
  std::printf("ratio scan/plain: %.2f (aim <= 1.5)\n", best_scan / best_plain);
  std::printf("scan peak heap: %.1f MiB, %.0f bytes per file\n", static_cast<double>(peak) / 1048576.0,
              static_cast<double>(peak) / static_cast<double>(scanned));
  return scanned == static_cast<std::size_t>(walked) ? 0 : 1;
}
