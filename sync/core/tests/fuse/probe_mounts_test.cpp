// The start's probe of FUSE mounts for a moment in the temporary folder: a probe left there by a
// start that was killed meanwhile is taken away by the next.
#include <spawn.h>
#include <sys/socket.h>

#include <cstring>

#include "mount_fixture.h"
#include "platform/cloud/sync_root_support.h"

namespace vostal::fuse_test {
namespace {

// Mounts the folder through the system's helper and lets the connection go unserved, as a start
// killed during its probe does: the mount stays, dead.
bool mount_and_let_go(const fs::path& folder) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  std::vector<std::string> env_text{"_FUSE_COMMFD=3"};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& one : env_text) env.push_back(one.data());
  env.push_back(nullptr);
  std::string program = "fusermount3", options = "-o", values = "rw,nosuid,nodev,fsname=vostal,subtype=vostal",
              end = "--", where = folder.string();
  char* argv[] = {program.data(), options.data(), values.data(), end.data(), where.data(), nullptr};
  pid_t pid = -1;
  const bool spawned = posix_spawnp(&pid, "fusermount3", &actions, nullptr, argv, env.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  // The connection's descriptor comes back beside one byte; closing it leaves the mount dead.
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const bool received = spawned && recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) > 0;
  if (const cmsghdr* header = received ? CMSG_FIRSTHDR(&message) : nullptr; header && header->cmsg_type == SCM_RIGHTS) {
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    close(fd);
  }
  close(pair[0]);
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  return received;
}

TEST(ProbeMounts, AProbeLeftByAKilledStartIsTakenAwayByTheNext) {
  testing::TempDir dir;
  const fs::path temp = dir / "tmp";
  fs::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);
  const fs::path left = temp / "vostal-mount-probe-left";
  fs::create_directories(left);
  if (!mount_and_let_go(left) || !mounted_at(left))
    GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
  ASSERT_TRUE(sync_roots_supported());
  EXPECT_FALSE(mounted_at(left));
  std::error_code error;
  EXPECT_FALSE(fs::exists(left, error));
  // Its own probe is gone as well.
  EXPECT_TRUE(fs::is_empty(temp, error));
  if (mounted_at(left)) sh("fusermount3 -u -z " + quoted(left));
}

}  // namespace
}  // namespace vostal::fuse_test
