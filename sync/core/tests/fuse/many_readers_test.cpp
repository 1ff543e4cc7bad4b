// Many programs reading files that are not on the disk at once, over a slow drive: the rest of
// the folder answers meanwhile, and every reader gets its file's bytes however long it waits.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/sync_root_registry.h"
#include "mount_fixture.h"
#include "platform/unique_fd.h"

namespace vostal::fuse_test {
namespace {

constexpr int kReaders = 64;
constexpr std::size_t kFileSize = 100'000;
// Each download takes about a second; six run at once, so the last readers wait ten.
constexpr std::size_t kDriveBytesPerSecond = 100'000;
// Far shorter than the whole reading, so that a reader's wait in line would run it out.
constexpr int kFetchTimeoutSeconds = 5;
// Only a folder frozen behind the reads takes this long; the reads take over ten seconds.
constexpr auto kPromptly = 2000ms;

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : "(cannot be read)";
}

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

class ManyReadersTest : public FilesOnDemandMountTest {
 protected:
  void start(int fetch_timeout_seconds) {
    setenv("VOSTAL_FETCH_TIMEOUT_SECONDS", std::to_string(fetch_timeout_seconds).c_str(), 1);
    FilesOnDemandMountTest::start();
    ASSERT_TRUE(mounted_at(root));
  }
};

// 64 programs read 64 files over a slow drive, far more than download at once. Meanwhile a
// stat, a listing and a save elsewhere answer promptly, and no reader fails for waiting in line.
TEST_F(ManyReadersTest, SixtyFourReadersNeverFreezeTheFolder) {
  std::vector<std::string> bytes;
  for (int i = 0; i < kReaders; ++i) {
    bytes.push_back(content_of(kFileSize, static_cast<char>(i)));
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
    std::cout << sh(command + "wait").out;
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

// A single reader whose download stalls: with nothing else asked, the thread that listens for
// requests serves that read itself. The folder still answers a stat, a listing and a save at
// once, long before the read gives up at the fetch timeout.
TEST_F(ManyReadersTest, OneStalledReadAloneNeverFreezesTheFolder) {
  constexpr auto kStall = 60s;
  constexpr int kFetchTimeout = 6;
  const std::string bytes = content_of(20'000, 'q');
  drive.put_file("alone.bin", bytes);
  for (int n = 0; n < 3; ++n) drive.put_file("others/o" + std::to_string(n) + ".txt", "other " + std::to_string(n));
  for (int n = 0; n < 3; ++n) drive.put_file("listed/l" + std::to_string(n) + ".txt", "listed");
  start(kFetchTimeout);
  drive.clear_log();
  drive.stall(fake::route::content, kStall, 1);
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    sh("cat " + quoted(root / "alone.bin") + " > /dev/null");
    reading = false;
  });
  const auto until = Steady::now() + 30s;
  while (drive.request_count(fake::route::content) < 1 && Steady::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(drive.request_count(fake::route::content), 1u);
  const auto began = Steady::now();
  Answers answers;
  for (int n = 0; n < 3; ++n) ask_the_folder_once(root, n, answers);
  const auto asked_for = Millis(Steady::now() - began).count();
  const bool still_reading = reading.load();
  reader.join();
  EXPECT_TRUE(answers.failures.empty()) << ::testing::PrintToString(answers.failures);
  EXPECT_TRUE(still_reading) << "the read ended before the folder was asked (" << asked_for << " ms)";
  for (const auto* ms : {&answers.stat_ms, &answers.list_ms, &answers.save_ms})
    EXPECT_LT(Answers::most(*ms), Millis(kPromptly).count()) << ::testing::PrintToString(*ms);
  for (int n = 0; n < 3; ++n) {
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
    bytes.push_back(content_of(20'000, static_cast<char>(i)));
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
  const std::string last = sh("sha256sum " + quoted(root / "s6.bin") + " | cut -c1-64").out;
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

// A lookup that waits holds up no other lookup in its folder. The lookup of a file without its
// content reads the layer's table; a lock of the test's on the table's shared index (its write
// and read locks, bytes 120 to 127 of the -shm file) holds that read off. Meanwhile a name
// beside it, looked up for the first time, answers at once.
TEST_F(ManyReadersTest, ALookupThatWaitsHoldsUpNoOtherInItsFolder) {
  drive.put_file("one/waits.txt", "waits");
  start(kFetchTimeoutSeconds);
  auto registry = cloud::SyncRootRegistry::for_user();
  ASSERT_TRUE(registry) << registry.error().text;
  const fs::path index = registry->file().parent_path() / "facts.db-shm";
  UniqueFd held(::open(index.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(held) << index << ": " << std::strerror(errno);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 120;
  lock.l_len = 8;
  ASSERT_EQ(fcntl(held.get(), F_SETLK, &lock), 0) << std::strerror(errno);

  std::atomic<bool> looking{true};
  int waited_for = -1;
  std::thread waiting([&] {
    struct stat st {};
    waited_for = ::stat((root / "one" / "waits.txt").c_str(), &st);
    looking = false;
  });
  // Time for the first lookup to reach the table; a lookup beside it that came first would
  // prove nothing, but never fail.
  std::this_thread::sleep_for(300ms);
  struct stat st {};
  const int beside = ::stat((root / "one" / "missing.txt").c_str(), &st);
  const int beside_error = errno;
  const bool still_looking = looking.load();
  lock.l_type = F_UNLCK;
  EXPECT_EQ(fcntl(held.get(), F_SETLK, &lock), 0);
  waiting.join();
  EXPECT_EQ(beside, -1);
  EXPECT_EQ(beside_error, ENOENT);
  EXPECT_TRUE(still_looking) << "the lookup beside it waited for the first one to end";
  EXPECT_EQ(waited_for, 0) << "the first lookup failed";
}

}  // namespace
}  // namespace vostal::fuse_test
