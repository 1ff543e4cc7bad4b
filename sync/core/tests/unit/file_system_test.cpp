// The real disk's file system: what an entry is without following a link, small reads with
// their cap, removals that never take a folder, and what stands on the way to a place.
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>

#include "engine/plan_work.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

using testing::make_fifo;
using testing::read_file;
using testing::returns_on_its_own;
using testing::TempDir;
using testing::write_file;

FileSystem& disk() { return system_file_system(); }

TEST(FileSystemTest, EntryAtTellsTheKindWithoutFollowingALink) {
  TempDir dir;
  write_file(dir / "file", "12345");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link-to-file");
  fs::create_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  make_fifo(dir / "fifo");

  struct Case {
    const char* name;
    EntryKind kind;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"file", EntryKind::File, 5},           {"folder", EntryKind::Folder, 0}, {"link-to-file", EntryKind::Link, 0},
      {"link-to-folder", EntryKind::Link, 0}, {"dangling", EntryKind::Link, 0}, {"fifo", EntryKind::Special, 0},
  };
  for (const Case& c : cases) {
    auto facts = disk().entry_at(dir / c.name);
    ASSERT_TRUE(facts) << c.name;
    EXPECT_EQ(facts->kind, c.kind) << c.name;
    EXPECT_EQ(facts->size, c.size) << c.name;
    EXPECT_GT(facts->mtime, 1'600'000'000'000'000'000ULL) << c.name;
    EXPECT_TRUE(disk().something_at(dir / c.name)) << c.name;
  }

  auto missing = disk().entry_at(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENOENT);
  EXPECT_FALSE(disk().something_at(dir / "file" / "below"));
  EXPECT_FALSE(disk().something_at(fs::path()));
}

// A folder reached underneath its mount is named by a link of the process's own to its open
// descriptor: the folder's status is the folder's, not the link's, which the kernel makes anew
// with the time it made it. Below it, links stay unfollowed.
TEST(FileSystemTest, AFolderReachedThroughItsDescriptorIsTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "root");
  fs::create_symlink(dir / "root", dir / "root" / "link");
  const timespec old_times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "root").c_str(), old_times, 0), 0);
  const UniqueFd held(::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  const fs::path root = "/proc/self/fd/" + std::to_string(held.get());

  auto facts = disk().entry_at(root);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, EntryKind::Folder);
  EXPECT_EQ(facts->mtime, 1'700'000'000'000'000'000ULL);
  auto below = disk().entry_at(root / "link");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->kind, EntryKind::Link);
}

TEST(FileSystemTest, ReadSmallStopsAtTheCapAndRefusesLinksAndFifos) {
  TempDir dir;
  write_file(dir / "four", "abcd");
  auto whole = disk().read_small(dir / "four", 4);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, "abcd");
  auto over = disk().read_small(dir / "four", 3);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().os_code, EFBIG);

  // Inside a synced folder a link may lead anywhere: it is never read through.
  fs::create_symlink(dir / "four", dir / "link");
  auto linked = disk().read_small(dir / "link", 100);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().os_code, ELOOP);
  // A settings file the user linked elsewhere is read through its link.
  auto settings = read_regular_file(dir / "link", 100);
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, "abcd");

  fs::create_directories(dir / "folder");
  EXPECT_FALSE(disk().read_small(dir / "folder", 100));
  make_fifo(dir / "fifo");
  EXPECT_TRUE(returns_on_its_own(dir / "fifo", [&] { EXPECT_FALSE(disk().read_small(dir / "fifo", 100)); }));
  EXPECT_FALSE(disk().read_small(dir / "missing", 100));
}

TEST(FileSystemTest, RemovalsNeverTakeAFolderWithSomethingInIt) {
  TempDir dir;
  fs::create_directories(dir / "full");
  write_file(dir / "full" / "keep.txt", "keep");
  fs::create_directories(dir / "empty");

  auto folder = disk().remove(dir / "full");
  ASSERT_FALSE(folder);
  auto not_empty = disk().remove_if_empty(dir / "full");
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().os_code, ENOTEMPTY);
  EXPECT_EQ(read_file(dir / "full" / "keep.txt"), "keep");

  ASSERT_TRUE(disk().remove_if_empty(dir / "empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  ASSERT_TRUE(disk().remove(dir / "full" / "keep.txt"));
  EXPECT_FALSE(fs::exists(dir / "full" / "keep.txt"));

  // A link goes as a link; what it points at stays.
  write_file(dir / "target", "t");
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_TRUE(disk().remove(dir / "link"));
  EXPECT_EQ(read_file(dir / "target"), "t");
}

TEST(FileSystemTest, MakeFoldersTakesWhatIsThereAndRefusesAFileOnTheWay) {
  TempDir dir;
  ASSERT_TRUE(disk().make_folders(dir / "a" / "b" / "c"));
  ASSERT_TRUE(disk().make_folders(dir / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  write_file(dir / "file", "x");
  auto blocked = disk().make_folders(dir / "file" / "inner");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(FileSystemTest, ListingGoesThroughTheSameObject) {
  TempDir dir;
  write_file(dir / "a.txt", "abc");
  fs::create_directories(dir / "sub");
  auto listing = disk().open(dir.path());
  ASSERT_TRUE(listing);
  std::map<std::string, bool> seen;  // name -> is a folder
  ListedEntry entry;
  for (auto more = (*listing)->next(entry); more && *more; more = (*listing)->next(entry)) {
    seen[entry.name] = entry.is_dir();
  }
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"a.txt", false}, {"sub", true}}));
}

// The place of a file or folder to be made: what stands at it and on the way to it.
TEST(FileSystemTest, LocalPlaceStateLooksAtEveryFolderOnTheWay) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "real" / "folder");
  write_file(root / "real" / "file.txt", "x");
  write_file(root / "plain", "x");
  fs::create_symlink(root / "real", root / "linked");
  fs::create_symlink(root / "real" / "file.txt", root / "real" / "link.txt");
  make_fifo(root / "real" / "fifo");

  struct Case {
    const char* path;
    LocalPlace place;
  };
  const Case cases[] = {
      {"new.txt", LocalPlace::Free},
      {"real/new.txt", LocalPlace::Free},
      {"missing/deeper/new.txt", LocalPlace::Free},
      {"real/file.txt", LocalPlace::NewFile},
      {"real/folder", LocalPlace::Folder},
      {"real/link.txt", LocalPlace::Occupied},
      {"real/fifo", LocalPlace::Occupied},
      {"plain/new.txt", LocalPlace::Occupied},   // a file in place of a folder on the way
      {"linked/new.txt", LocalPlace::Occupied},  // a link in place of a folder on the way
      {"linked/file.txt", LocalPlace::Occupied},
      {"../outside.txt", LocalPlace::Free},  // no such place: nothing can be there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_place_state(disk(), root, c.path), c.place) << c.path;
  }
}

}  // namespace
}  // namespace vostal
