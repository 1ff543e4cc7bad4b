// The mount's inodes live as long as the kernel holds them: a folder the kernel forgot gives back
// its descriptor and its watch, so that walking a large tree costs nothing once the walk is over.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "mount_fixture.h"

namespace vostal::fuse_test {
namespace {

constexpr int kFolders = 300;

// What the worker holds: its open descriptors, and the watches of all its inotify instances.
struct Held {
  int descriptors = 0;
  int watches = 0;
};

Held held_by(pid_t pid) {
  Held held;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    ++held.descriptors;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify wd:")) ++held.watches;
    }
  }
  return held;
}

// The kernel lets go of the dentries and inodes nobody uses, and so forgets the mount's.
bool kernel_forgets_unused_inodes() {
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "2\n";
  drop.flush();
  return drop.good();
}

TEST_F(FilesOnDemandMountTest, FoldersTheKernelForgotGiveBackTheirDescriptorsAndWatches) {
  for (int i = 0; i < kFolders; ++i)
    fs::create_directories(root / ("tree" + std::to_string(i / 20)) / std::to_string(i));
  start();
  ASSERT_TRUE(mounted_at(root));
  if (!kernel_forgets_unused_inodes()) {
    GTEST_SKIP() << "\n*** /proc/sys/vm/drop_caches cannot be written here (not root, or a read-only /proc): the "
                    "test of the mount's inode bookkeeping did NOT run. ***";
  }
  std::this_thread::sleep_for(1s);
  const Held before = held_by(worker->pid());

  // A walk through the mount looks up every folder; each is held while the kernel holds it.
  const Ran walk = sh("find " + quoted(root) + " -type d | wc -l");
  ASSERT_EQ(walk.code, 0) << walk.out;
  ASSERT_GE(std::stoi(walk.out), kFolders);
  const Held walked = held_by(worker->pid());
  EXPECT_GE(walked.descriptors, before.descriptors + kFolders);
  EXPECT_GE(walked.watches, before.watches + kFolders);

  // Once forgotten, they go, with their descriptors and watches.
  Held after = walked;
  const bool given_back = within(20s, [&] {
    kernel_forgets_unused_inodes();
    std::this_thread::sleep_for(200ms);
    after = held_by(worker->pid());
    return after.descriptors <= before.descriptors + 10 && after.watches <= before.watches + 10;
  });
  EXPECT_TRUE(given_back) << "descriptors " << before.descriptors << " -> " << walked.descriptors << " -> "
                          << after.descriptors << ", watches " << before.watches << " -> " << walked.watches << " -> "
                          << after.watches;
  // And a walk after that finds them all again.
  EXPECT_EQ(sh("find " + quoted(root) + " -type d | wc -l").out, walk.out);
}

}  // namespace
}  // namespace vostal::fuse_test
