// What the tests of the mount share: ordinary programs run from a shell line, the worker in a
// process of its own with its line protocol, and a fixture of a signed-in folder with files on demand.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/sync_root_support.h"
#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "lib/sha256_stream.h"
#include "support/signed_in_drive.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vostal::fuse_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

inline bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = Steady::now() + limit;
  while (!done()) {
    if (Steady::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct Ran {
  int code = -1;
  std::string out;
};

// Runs a command line of ordinary programs; the paths in it are the test's own.
inline Ran sh(const std::string& command) {
  Ran run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline std::string sha_of(const std::string& bytes) {
  Sha256Stream hash;
  hash.add(bytes);
  return *hash.hex();
}

inline std::string content_of(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 61);
  return out;
}

inline bool mounted_at(const fs::path& folder) {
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

// The worker's process, with a line protocol on its standard input and output.
class WorkerProcess {
 public:
  explicit WorkerProcess(const fs::path& state_folder, std::vector<std::string> options = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = VOSTAL_FUSE_WORKER;
    std::string folder = state_folder.string();
    std::vector<char*> argv{program.data(), folder.data()};
    for (std::string& option : options) argv.push_back(option.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~WorkerProcess() {
    kill_now();
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }

  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    std::string text = line + "\n";
    (void)!write(to_, text.data(), text.size());
  }

  // The next status line that ends a pass (any state but Syncing), within the limit.
  std::optional<std::string> end_of_pass(std::chrono::seconds limit = 60s) {
    const auto until = Steady::now() + limit;
    for (;;) {
      auto line = next_line(until);
      if (!line) return std::nullopt;
      lines.push_back(*line);
      if (line->starts_with("status ") && !line->starts_with("status 0 ") && !line->starts_with("status 6 "))
        return line;
    }
  }

  // Runs one pass at once and gives its closing status.
  std::optional<std::string> pass() {
    send("sync");
    return end_of_pass();
  }

  // Takes in the status lines written so far, without waiting, so that the worker never
  // blocks on a full pipe while a test waits for something else.
  void take_lines() {
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      char buf[4096];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) break;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
    for (auto at = buffer_.find('\n'); at != std::string::npos; at = buffer_.find('\n')) {
      lines.push_back(buffer_.substr(0, at));
      buffer_.erase(0, at + 1);
    }
  }

  // The requests its mount got from the worker's own process so far, which must be none (see
  // expect_no_own_requests); nothing where the worker does not answer within the limit.
  std::optional<std::uint64_t> own_requests(std::chrono::seconds limit = 10s) {
    send("own");
    const auto until = Steady::now() + limit;
    while (auto line = next_line(until)) {
      if (auto count = own_requests_in(*line)) return count;
      lines.push_back(*line);
    }
    return std::nullopt;
  }

  bool stop() {
    send("stop");
    if (!wait_exit(20s)) return false;
    // Its last words say what its mount got from the worker itself.
    while (auto line = next_line(Steady::now() + 1s)) {
      if (auto count = own_requests_in(*line)) expect_no_own_requests(*count, "by its stop");
      lines.push_back(*line);
    }
    return true;
  }

  void kill_now() {
    if (pid_ <= 0) return;
    if (auto count = own_requests(5s)) expect_no_own_requests(*count, "before its kill");
    ::kill(pid_, SIGKILL);
    wait_exit(10s);
  }

  std::vector<std::string> lines;

 private:
  std::optional<std::string> next_line(Steady::time_point until) {
    for (;;) {
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  bool wait_exit(std::chrono::seconds limit) {
    if (pid_ <= 0) return true;
    const auto until = Steady::now() + limit;
    while (Steady::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  static std::optional<std::uint64_t> own_requests_in(const std::string& line) {
    constexpr std::string_view kOwn = "own-requests ";
    if (!line.starts_with(kOwn)) return std::nullopt;
    return std::stoull(line.substr(kOwn.size()));
  }

  // The process that serves a mount never goes through it: a request of its own may wait for
  // good once the process is killed, and the folder with it.
  static void expect_no_own_requests(std::uint64_t count, const char* when) {
    EXPECT_EQ(count, 0u) << "the worker's mount got " << count << " requests from the worker's own process " << when
                         << " (VOSTAL_OD_DEBUG=1 tells which)";
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

class FilesOnDemandMountTest : public ::testing::Test {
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
    save();
  }

  void TearDown() override {
    worker.reset();
    // Nothing may stay mounted over the test's folder.
    if (mounted_at(root)) sh("fusermount3 -u -z " + quoted(root));
  }

  void save() { ASSERT_TRUE(save_config(config)); }

  void start(std::vector<std::string> options = {}) {
    worker = std::make_unique<WorkerProcess>(config.state_folder, std::move(options));
    auto first = worker->end_of_pass();
    ASSERT_TRUE(first) << "the worker's first pass did not end";
  }

  // Passes until the condition holds (writes wait two seconds to settle).
  bool pass_until(const std::function<bool()>& done, int passes = 10) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(500ms);
      if (!worker->pass()) return false;
    }
    return done();
  }

  std::size_t downloads() const { return drive.request_count(fake::route::content); }

  std::string attribute(const fs::path& p, const std::string& name) {
    Ran run = sh("getfattr --absolute-names --only-values -n " + name + " " + quoted(p));
    return run.code == 0 ? run.out : "error: " + run.out;
  }

  std::string sha_through_mount(const fs::path& p) {
    Ran run = sh("sha256sum " + quoted(p));
    return run.code == 0 ? run.out.substr(0, 64) : "error: " + run.out;
  }

  fake::FakeDrive drive;
  testing::TempDir dir;
  fs::path root;
  Config config;
  std::unique_ptr<WorkerProcess> worker;
};

}  // namespace vostal::fuse_test
