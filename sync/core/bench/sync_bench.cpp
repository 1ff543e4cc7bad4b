// The first sync of 10,000 small files through the fake drive on loopback: one folder
// sends them all, then a second, empty folder fetches them all, each in turns of
// sync_once until a turn has nothing left to do. A fresh drive and fresh folders for
// every round; prints files per second as min – median – max over the rounds.
// Usage: sync_bench [files] [rounds]   (default 10000 files)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bare_walk.h"
#include "bench_turns.h"
#include "engine/session.h"
#include "engine/sync_once.h"
#include "fake_drive/fake_drive.h"
#include "rounds.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vostal;
using namespace bench;

constexpr int kPerFolder = 100;

// Small files of a little over 1 KiB each, a hundred to a folder.
void write_files(const fs::path& root, int files) {
  const std::string top = root.string();
  for (int i = 0; i < files; ++i) {
    const std::string folder = top + "/d" + std::to_string(i / kPerFolder);
    if (i % kPerFolder == 0 && ::mkdir(folder.c_str(), 0755) != 0) die("mkdir " + folder);
    const std::string path = folder + "/f" + std::to_string(i) + ".txt";
    const std::string bytes = std::string(1024, static_cast<char>('a' + i % 26)) + std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write " + path);
    ::close(fd);
    set_settled(path);
    if (i % kPerFolder == kPerFolder - 1 || i == files - 1) set_settled(folder);
  }
  set_settled(top);
}

Session open(const fake::FakeDrive& drive, const fs::path& home, const char* device) {
  fs::create_directories(home / "root");
  return open_session_on(drive, home / "root", home / "state", device);
}

// Turns until one has nothing to do.
void settle(Session& session) {
  for (int turns = 0; turns < 20; ++turns) {
    auto report = sync_once(session, [](const std::string&) {});
    if (!report) die("turn: " + sync_error_text(report.error()));
    if (!report->problems.empty()) die("turn: " + report_json_text(*report));
    if (quiet(*report)) return;
  }
  die("no quiet turn after 20");
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 10'000;
  const int rounds = bench::rounds_from(argc > 2 ? argv[2] : nullptr, bench::least_rounds);
  std::printf("sync_bench: the first sync of %d small files, %d rounds\n", files, rounds);
  bench::Spread send;
  bench::Spread fetch;
  for (int round = 0; round < rounds; ++round) {
    fake::FakeDrive drive;
    if (!drive.start()) die("the fake drive did not start");
    vostal::testing::TempDir dir;
    fs::create_directories(dir / "desk" / "root");
    write_files(dir / "desk" / "root", files);
    Session desk = open(drive, dir / "desk", "Desk");
    Session laptop = open(drive, dir / "laptop", "Laptop");
    const double sent = bench::seconds_of([&] { settle(desk); });
    if (drive.file_paths().size() != static_cast<std::size_t>(files)) die("the drive does not hold every file");
    const double fetched = bench::seconds_of([&] { settle(laptop); });
    const std::string laptop_root = (dir / "laptop" / "root").string();
    if (bench::bare_walk(AT_FDCWD, laptop_root.c_str()) < files) die("the second folder does not hold every file");
    send.add(files / sent);
    fetch.add(files / fetched);
  }
  std::printf("sent     %s files/s\n", send.text("%.0f").c_str());
  std::printf("fetched  %s files/s\n", fetch.text("%.0f").c_str());
  return 0;
}
