// Ending the program: the exit code arrives and no exit handler or static destructor runs,
// since the worker's threads may still be running.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell_ports.h"

namespace vostal::shell {
namespace {

TEST(ProcessExit, EndsWithTheCodeAndRunsNoExitHandler) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    static int report_fd = pipe_fds[1];
    std::atexit([] { (void)!write(report_fd, "x", 1); });
    std::printf("flushed");  // buffered output still goes out
    ProcessExit().exit(3);
  }
  close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0) << "an exit handler ran";
  close(pipe_fds[0]);
}

}  // namespace
}  // namespace vostal::shell
