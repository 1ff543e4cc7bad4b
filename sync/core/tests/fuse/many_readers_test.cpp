// Many programs reading files that are not on the disk at once, over a slow drive: the rest of
// the folder answers meanwhile, and every reader gets its file's bytes however long it waits.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "lib/sha256_stream.h"
#include "platform/sync_root_support.h"
#include "support/signed_in_drive.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vostal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kReaders = 64;
constexpr std::size_t kFileSize = 100'000;
// Each download takes about a second; six run at once, so the last readers wait ten.
constexpr std::size_t kDriveBytesPerSecond = 100'000;
// Far shorter than the whole reading, so that a reader's wait in line would run it out.
constexpr int kFetchTimeoutSeconds = 5;
// Only a folder frozen behind the reads takes this long; the reads take over ten seconds.
constexpr auto kPromptly = 2000ms;

// Runs a command line of ordinary programs; the paths in it are the test's own.
std::string sh(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : "(cannot be read)";
}

std::string sha_of(const std::string& bytes) {
  Sha256Stream hash;
  hash.add(bytes);
  return *hash.hex();
}

std::string content_of(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed * 13 + (i * 7 + i / 4096) % 61);
  return out;
}

bool mounted_at(const fs::path& folder) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, target;
    fields >> source >> target;
    if (target == folder.string()) return true;
  }
  return false;
}

// The worker's process; it ends with the object. Its input stays open, since the end of it
// stops the worker.
class Worker {
 public:
  explicit Worker(const fs::path& state_folder) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = VOSTAL_FUSE_WORKER;
    std::string folder = state_folder.string();
    char* argv[] = {program.data(), folder.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Worker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }

  // Whether a status line that ends a pass (any state but Syncing) came within the limit.
  bool first_pass_ended(std::chrono::seconds limit = 60s) {
    const auto until = Steady::now() + limit;
    std::string buffer;
    while (Steady::now() < until) {
      std::istringstream lines(buffer);
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("status ") && !line.starts_with("status 0 ") && !line.starts_with("status 6 "))
          return true;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

using Millis = std::chrono::duration<double, std::milli>;

// How long each kind of request took while the readers waited.
struct Answers {
  std::vector<double> stat_ms, list_ms, save_ms;
  std::vector<std::string> failures;

  static double most(const std::vector<double>& ms) { return ms.empty() ? 0 : *std::ranges::max_element(ms); }
  static double middle(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::ranges::nth_element(ms, ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2));
    return ms[ms.size() / 2];
  }
};

template <typename Step>
void timed(std::vector<double>& into, std::vector<std::string>& failures, const std::string& what, Step step) {
  const auto began = Steady::now();
  const bool ok = step();
  into.push_back(Millis(Steady::now() - began).count());
  if (!ok) failures.push_back(what + ": " + std::strerror(errno));
}

// One of each: a stat of a name not asked for before (a listing would have told the kernel the
// names it holds), a listing of another folder, and a new file saved.
void ask_the_folder_once(const fs::path& root, int n, Answers& answers) {
  const fs::path name = root / "others" / ("o" + std::to_string(n) + ".txt");
  timed(answers.stat_ms, answers.failures, "stat " + name.string(), [&] {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
  });
  timed(answers.list_ms, answers.failures, "list", [&] {
    DIR* dir = opendir((root / "listed").c_str());
    if (!dir) return false;
    int entries = 0;
    while (readdir(dir)) ++entries;
    closedir(dir);
    return entries > 2;
  });
  const fs::path saved = root / ("saved-" + std::to_string(n) + ".txt");
  timed(answers.save_ms, answers.failures, "save " + saved.string(), [&] {
    const int fd = ::open(saved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string text = "saved " + std::to_string(n);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
  });
}

class ManyReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sync_roots_supported()) {
      GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE (no /dev/fuse, no permission or no fusermount3): the tests of "
                      "files on demand through a mount did NOT run. ***";
    }
    ASSERT_TRUE(drive.start());
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    auto signed_in = testing::signed_in_folder_config(drive, dir.path());
    ASSERT_TRUE(signed_in) << signed_in.error().text;
    config = *signed_in;
    config.on_demand = true;
    root = config.root;
    ASSERT_TRUE(save_config(config));
  }

  void start(int fetch_timeout_seconds) {
    setenv("VOSTAL_FETCH_TIMEOUT_SECONDS", std::to_string(fetch_timeout_seconds).c_str(), 1);
    worker = std::make_unique<Worker>(config.state_folder);
    ASSERT_TRUE(worker->first_pass_ended()) << "the worker's first pass did not end";
    ASSERT_TRUE(mounted_at(root));
  }

  void TearDown() override {
    worker.reset();
    // Nothing may stay mounted over the test's folder.
    if (mounted_at(root)) sh("fusermount3 -u -z " + quoted(root));
  }

  fake::FakeDrive drive;
  testing::TempDir dir;
  fs::path root;
  Config config;
  std::unique_ptr<Worker> worker;
};

// 64 programs read 64 files over a slow drive, far more than download at once. Meanwhile a
// stat, a listing and a save elsewhere answer promptly, and no reader fails for waiting in line.
TEST_F(ManyReadersTest, SixtyFourReadersNeverFreezeTheFolder) {
  std::vector<std::string> bytes;
  for (int i = 0; i < kReaders; ++i) {
    bytes.push_back(content_of(kFileSize, i));
    drive.put_file("readers/r" + std::to_string(i) + ".bin", bytes.back());
  }
  constexpr int kAsks = 60;
  for (int n = 0; n < kAsks; ++n) drive.put_file("others/o" + std::to_string(n) + ".txt", "other " + std::to_string(n));
  for (int n = 0; n < 3; ++n) drive.put_file("listed/l" + std::to_string(n) + ".txt", "listed");
  start(kFetchTimeoutSeconds);
  drive.clear_log();
  drive.limit_rate(fake::route::content, kDriveBytesPerSecond);

  // Each program opens its file, and all start reading together once every one has: 64 reads
  // reach the mount at once, as they do from a program that reads many files in parallel.
  const fs::path go = dir / "go";
  std::string command;
  for (int i = 0; i < kReaders; ++i) {
    const std::string n = std::to_string(i);
    command += "( exec 3< " + quoted(root / "readers" / ("r" + n + ".bin")) + " && : > " +
               quoted(dir / ("opened." + n)) + " && while [ ! -e " + quoted(go) +
               " ]; do sleep 0.05; done && sha256sum <&3 | cut -c1-64 > " + quoted(dir / ("sum." + n)) + " ) & ";
  }
  std::atomic<bool> reading{true};
  std::thread readers([&] {
    std::cout << sh(command + "wait");
    reading = false;
  });
  const auto all_opened = [&] {
    int opened = 0;
    for (int i = 0; i < kReaders; ++i) opened += fs::exists(dir / ("opened." + std::to_string(i))) ? 1 : 0;
    return opened == kReaders;
  };
  for (const auto until = Steady::now() + 60s; reading && !all_opened() && Steady::now() < until;)
    std::this_thread::sleep_for(50ms);
  const auto began = Steady::now();
  testing::write_file(go, "");
  // Once the readers are in line behind the downloads, the folder is asked between them.
  while (reading && drive.request_count(fake::route::content) < 6) std::this_thread::sleep_for(20ms);
  Answers answers;
  int asked = 0;
  while (reading && asked < kAsks) {
    ask_the_folder_once(root, asked++, answers);
    std::this_thread::sleep_for(200ms);
  }
  readers.join();
  const double reading_ms = Millis(Steady::now() - began).count();

  std::cout << "64 readers took " << reading_ms << " ms; while they read, " << asked << " rounds: stat "
            << Answers::middle(answers.stat_ms) << " ms median, " << Answers::most(answers.stat_ms)
            << " ms most; listing " << Answers::middle(answers.list_ms) << " / " << Answers::most(answers.list_ms)
            << " ms; save " << Answers::middle(answers.save_ms) << " / " << Answers::most(answers.save_ms) << " ms\n";
  EXPECT_GE(asked, 5) << "the readers ended before the folder was asked much";
  EXPECT_TRUE(answers.failures.empty()) << ::testing::PrintToString(answers.failures);
  for (const auto* ms : {&answers.stat_ms, &answers.list_ms, &answers.save_ms})
    EXPECT_LT(Answers::most(*ms), Millis(kPromptly).count()) << ::testing::PrintToString(*ms);

  int wrong = 0;
  for (int i = 0; i < kReaders; ++i) {
    const std::string sum = text_of(dir / ("sum." + std::to_string(i)));
    if (sum != sha_of(bytes[i]) + "\n") ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "of " << kReaders << " readers";
  EXPECT_EQ(drive.request_count(fake::route::content), static_cast<std::size_t>(kReaders));
  EXPECT_LE(drive.peak_concurrent(fake::route::content), 6u);
  for (int n = 0; n < asked; ++n) {
    EXPECT_EQ(text_of(root / ("saved-" + std::to_string(n) + ".txt")), "saved " + std::to_string(n));
  }
}

// Six downloads that stall hold every place. Their readers fail at the fetch timeout and the
// downloads end with them, so that a reader in line behind them gets its bytes then, long
// before the drive would answer the stalled ones.
TEST_F(ManyReadersTest, StalledDownloadsGiveTheirPlacesUpAtTheFetchTimeout) {
  constexpr int kStalled = 6;
  constexpr auto kStall = 60s;
  std::vector<std::string> bytes;
  for (int i = 0; i <= kStalled; ++i) {
    bytes.push_back(content_of(20'000, i));
    drive.put_file("s" + std::to_string(i) + ".bin", bytes.back());
  }
  start(3);
  drive.clear_log();
  drive.stall(fake::route::content, kStall, kStalled);
  std::string command;
  for (int i = 0; i < kStalled; ++i) {
    const std::string n = std::to_string(i);
    command += "sha256sum " + quoted(root / ("s" + n + ".bin")) + " > " + quoted(dir / ("sum." + n)) + " 2>&1 & ";
  }
  std::thread stalled([&] { sh(command + "wait"); });
  const auto until = Steady::now() + 30s;
  while (drive.request_count(fake::route::content) < kStalled && Steady::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(drive.request_count(fake::route::content), static_cast<std::size_t>(kStalled));

  const auto began = Steady::now();
  const std::string last = sh("sha256sum " + quoted(root / "s6.bin") + " | cut -c1-64");
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - began);
  stalled.join();
  std::cout << "the reader in line waited " << waited.count() << " s\n";
  EXPECT_EQ(last, sha_of(bytes[kStalled]) + "\n");
  EXPECT_LT(waited, kStall / 2) << "the reader in line waited for the stalled downloads to be answered";
  // The readers of the stalled downloads get an error, or their bytes from a read asked again.
  for (int i = 0; i < kStalled; ++i) {
    const std::string out = text_of(dir / ("sum." + std::to_string(i)));
    EXPECT_TRUE(out.starts_with(sha_of(bytes[i])) || out.find("Input/output error") != std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vostal
