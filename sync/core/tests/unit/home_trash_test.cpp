// The desktop's home trash: the info entry, names that never clash, and the refusals that
// send a file to the folder's own trash instead.
#include "platform/home_trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class HomeTrashTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_utc_time_zone(); }

  TempDir data_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (data_ / "share").string()};
  TempDir folder_;
  FakeClock clock_{1'772'712'000'000'000'000};  // 2026-03-05 12:00:00 UTC
};

TEST_F(HomeTrashTest, InfoEntryThenFileWithEncodedPathAndLocalDate) {
  EXPECT_EQ(home_trash_folder(), data_ / "share" / "Trash");
  const fs::path file = folder_ / "my notes%.txt";
  write_file(file, "keep me");
  ASSERT_TRUE(move_to_home_trash(file, clock_));

  const fs::path trash = data_ / "share" / "Trash";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_file(trash / "files" / "my notes%.txt"), "keep me");
  std::string encoded;
  for (char ch : folder_.path().string()) {
    if (ch == '/' || std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      encoded += ch;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      encoded += hex;
    }
  }
  EXPECT_EQ(read_file(trash / "info" / "my notes%.txt.trashinfo"),
            "[Trash Info]\nPath=" + encoded + "/my%20notes%25.txt\nDeletionDate=2026-03-05T12:00:00\n");
  struct stat st;
  ASSERT_EQ(::stat((trash / "info" / "my notes%.txt.trashinfo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file of a mounted sync folder is moved from underneath the mount (/proc/self/fd/N/...):
// the entry names it by the folder's own path, where the user can put it back.
TEST_F(HomeTrashTest, AFileReachedUnderneathAMountIsNamedByItsFolder) {
  write_file(folder_ / "under.txt", "x");
  const int fd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const fs::path underneath = "/proc/self/fd/" + std::to_string(fd);
  ASSERT_TRUE(move_to_home_trash(underneath / "under.txt", clock_));
  ::close(fd);
  const std::string info = read_file(data_ / "share" / "Trash" / "info" / "under.txt.trashinfo");
  EXPECT_NE(info.find("\nPath=" + folder_.path().string() + "/under.txt\n"), std::string::npos) << info;
}

TEST_F(HomeTrashTest, ASecondFileOfTheSameNameGetsItsOwnEntry) {
  for (const char* content : {"first", "second", "third"}) {
    write_file(folder_ / "a.txt", content);
    ASSERT_TRUE(move_to_home_trash(folder_ / "a.txt", clock_));
  }
  const fs::path files = data_ / "share" / "Trash" / "files";
  EXPECT_EQ(read_file(files / "a.txt"), "first");
  EXPECT_EQ(read_file(files / "a.2.txt"), "second");
  EXPECT_EQ(read_file(files / "a.3.txt"), "third");
  EXPECT_TRUE(fs::exists(data_ / "share" / "Trash" / "info" / "a.3.txt.trashinfo"));
}

TEST_F(HomeTrashTest, AnUnusableTrashFailsAndLeavesTheFile) {
  // A plain file where the trash folder should be: it cannot be made, whoever runs the test.
  write_file(data_ / "share", "not a folder");
  write_file(folder_ / "a.txt", "stay");
  auto moved = move_to_home_trash(folder_ / "a.txt", clock_);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, ErrorKind::Io);
  EXPECT_EQ(read_file(folder_ / "a.txt"), "stay");
}

TEST_F(HomeTrashTest, AFileOnAnotherFileSystemIsRefusedBeforeAnyEntryIsWritten) {
  // /dev/shm is a tmpfs of its own on Linux; the build tree is not on it.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  struct stat shm;
  struct stat here;
  ASSERT_EQ(::stat("/dev/shm", &shm), 0);
  ASSERT_EQ(::stat(folder_.path().c_str(), &here), 0);
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm shares the build tree's file system";
  char pattern[] = "/dev/shm/vostal-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  setenv("XDG_DATA_HOME", pattern, 1);
  write_file(folder_ / "a.txt", "stay");
  auto moved = move_to_home_trash(folder_ / "a.txt", clock_);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().os_code, EXDEV);
  EXPECT_EQ(read_file(folder_ / "a.txt"), "stay");
  EXPECT_TRUE(fs::is_empty(fs::path(pattern) / "Trash" / "info"));
  fs::remove_all(pattern);
}

TEST_F(HomeTrashTest, ARelativeDataHomeIsIgnored) {
  setenv("XDG_DATA_HOME", "relative/share", 1);
  const char* home = std::getenv("HOME");
  EXPECT_EQ(home_trash_folder(), fs::path(home ? home : "") / ".local" / "share" / "Trash");
}

}  // namespace
}  // namespace vostal
