// Mounts left behind by a start that did not end well are taken away by the next: a probe left in
// the temporary folder, and a mount of the folder whose connection its process still holds but
// no longer serves.
#include <spawn.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "cloud/root_mount.h"
#include "cloud/sync_root_support.h"
#include "mount_fixture.h"
#include "platform/unique_fd.h"

namespace vostal::fuse_test {
namespace {

// Mounts the folder through the system's helper and gives the connection's descriptor, which
// nothing serves.
UniqueFd mount_unserved(const fs::path& folder) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return UniqueFd();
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
  // The connection's descriptor comes back beside one byte.
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const bool received = spawned && recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) > 0;
  int fd = -1;
  if (const cmsghdr* header = received ? CMSG_FIRSTHDR(&message) : nullptr; header && header->cmsg_type == SCM_RIGHTS)
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  close(pair[0]);
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  return UniqueFd(fd);
}

// A start killed during its probe lets the connection go: the mount stays, dead.
bool mount_and_let_go(const fs::path& folder) { return mount_unserved(folder).valid(); }

TEST(ProbeMounts, AProbeLeftByAKilledStartIsTakenAwayByTheNext) {
  testing::TempDir dir;
  const fs::path temp = dir / "tmp";
  fs::create_directories(temp);
  const char* kept = std::getenv("TMPDIR");
  const std::string tmpdir_before = kept ? kept : "";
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
  if (kept)
    setenv("TMPDIR", tmpdir_before.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vostal::fuse_test

namespace vostal::fuse_test {
namespace {

// A thread of a killed process caught in the kernel keeps the process, and with it the
// connection, from ending: nothing serves the mount any more, and anything that looks at the
// folder waits. The next start takes the mount away without looking through it.
TEST(LeftMounts, AMountHeldOpenButServedNoMoreIsTakenAway) {
  testing::TempDir dir;
  const fs::path folder = dir / "Sync";
  fs::create_directories(folder);
  UniqueFd held = mount_unserved(folder);
  if (!held || !mounted_at(folder)) GTEST_SKIP() << "\n*** FUSE CANNOT BE USED HERE: this test did NOT run. ***";
  std::atomic<bool> done{false};
  bool cleared = false;
  std::thread clearing([&] {
    cleared = cloud::clear_dead_mount(folder).has_value();
    done = true;
  });
  EXPECT_TRUE(within(20s, [&] { return done.load(); })) << "clearing the folder waits on the mount";
  held.reset();  // the connection ends, and with it anything still waiting on it
  clearing.join();
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(mounted_at(folder));
  if (mounted_at(folder)) sh("fusermount3 -u -z " + quoted(folder));
}

}  // namespace
}  // namespace vostal::fuse_test
