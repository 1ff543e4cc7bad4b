// The exclusive lock file: refused twice in one process and across processes,
// released on close, and never truncating what the file holds.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace vostal {
namespace {

using testing::TempDir;

// Tries the lock from a forked child; true when the child got it.
bool child_gets_lock(const std::filesystem::path& path) {
  pid_t pid = fork();
  if (pid == 0) {
    auto lock = LockFile::open(path);
    _exit(lock && lock->try_lock() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(LockFile, SecondLockRefusedInThisProcessAndAnotherUntilClosed) {
  TempDir dir;
  auto path = dir / "lock";
  auto first = LockFile::open(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->try_lock());

  auto second = LockFile::open(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->try_lock());
  EXPECT_FALSE(child_gets_lock(path));

  first->close();
  EXPECT_TRUE(child_gets_lock(path));
  EXPECT_TRUE(second->try_lock());
}

TEST(LockFile, MovedLockStaysHeldAndDestructorReleases) {
  TempDir dir;
  auto path = dir / "lock";
  {
    auto opened = LockFile::open(path);
    ASSERT_TRUE(opened);
    LockFile held = std::move(*opened);
    ASSERT_TRUE(held.try_lock());
    EXPECT_FALSE(opened->is_open());
    EXPECT_FALSE(child_gets_lock(path));
  }
  EXPECT_TRUE(child_gets_lock(path));
}

TEST(LockFile, KeepsContent) {
  TempDir dir;
  auto path = dir / "lock";
  testing::write_file(path, "12345");
  auto lock = LockFile::open(path);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->try_lock());
  EXPECT_EQ(testing::read_file(path), "12345");
}

TEST(LockFile, OpenFailureIsIoError) {
  TempDir dir;
  auto lock = LockFile::open(dir / "missing" / "lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ErrorKind::Io);
  EXPECT_EQ(lock.error().os_code, ENOENT);
}

}  // namespace
}  // namespace vostal
