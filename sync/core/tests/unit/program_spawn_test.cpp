// The descriptor limit this process was started with goes back to the children it started by
// other means once it was raised: each child is held by a pidfd while its limit changes.
#include "platform/program_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vostal {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

rlim_t soft_limit_of(pid_t pid) {
  rlimit limit{};
  EXPECT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  return limit.rlim_cur;
}

char state_of(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat_file, line);
  const auto name_end = line.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

TEST(ProgramSpawnTest, ChildrenStartedByOtherMeansGetTheStartedLimitBack) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr rlim_t kStarted = 256;
  if (limit.rlim_max <= kStarted) GTEST_SKIP() << "no room to raise the limit here";
  limit.rlim_cur = kStarted;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  raise_descriptor_limit();
  ASSERT_EQ(soft_limit_of(0), limit.rlim_max);

  // A child that runs until told, and one that has ended but is not reaped yet: both started
  // with fork, as a library starts its own.
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  const pid_t running = fork();
  if (running == 0) {
    close(gate[1]);
    char byte;
    _exit(read(gate[0], &byte, 1) >= 0 ? 0 : 1);
  }
  ASSERT_GT(running, 0);
  close(gate[0]);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (state_of(ended) != 'Z' && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(state_of(ended), 'Z');
  EXPECT_EQ(soft_limit_of(running), limit.rlim_max);

  give_started_limit_to_children();
  EXPECT_EQ(soft_limit_of(running), kStarted);

  close(gate[1]);
  int status = 0;
  EXPECT_EQ(waitpid(running, &status, 0), running);
  EXPECT_EQ(waitpid(ended, &status, 0), ended);
}

}  // namespace
}  // namespace vostal
