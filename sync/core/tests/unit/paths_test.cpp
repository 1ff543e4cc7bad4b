// Folder and path helpers: overlaps, emptiness, the error word of a move, the first path inside folders, hex.
#include "lib/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ground/hex.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

// Since b is made canonical, root is made canonical too, so that a temporary folder reached
// through a link still compares equal to the paths built on it.
TEST(PathsOverlap, FoldersInOneAnotherOrTheSame) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "data" / "photos");
  fs::create_directories(root / "dataX");
  fs::create_directories(root / "music");
  fs::create_directory_symlink(root / "data", root / "link-to-data");

  struct Case {
    std::string a, b;
    bool overlap;
  } cases[] = {
      {"data", "data", true},
      {"data", "data/photos", true},
      {"data/photos", "data", true},
      {"data", "music", false},
      {"data", "dataX", false},
      {"data/photos", "link-to-data", true},  // b is made canonical
      {"data", "data/missing/deeper", true},  // a missing b is compared as given
      {"music", "data/missing", false},
      {"data", "./data//photos/", true},
  };
  // Overlap holds either way round; dataX against data shows that a prefix counts only as a whole
  // name.
  for (const auto& c : cases) {
    EXPECT_EQ(paths_overlap(root / c.a, root / c.b), c.overlap) << c.a << " / " << c.b;
  }
  // Paths that exist nowhere are still compared name by name, as text.
  EXPECT_TRUE(paths_overlap("/nowhere/x", "/nowhere"));
  EXPECT_FALSE(paths_overlap("/nowhere/x", "/nowhereX"));
}

// A pair gives its local folder and its drive path. any_local_overlaps checks the local folders
// and any_there_overlaps the drive paths; a parent of a folder, such as /home/u, overlaps as well,
// and an empty list overlaps nothing.
TEST(AnyOverlaps, LocalFoldersAndDriveFoldersOfPairs) {
  std::vector<Pair> pairs = {{"p1", "/home/u/Work", "Desk/Work", false}, {"p2", "/srv/photos", "", true}};
  EXPECT_TRUE(any_local_overlaps(pairs, "/home/u"));
  EXPECT_TRUE(any_local_overlaps(pairs, "/home/u/Work/sub"));
  EXPECT_TRUE(any_local_overlaps(pairs, "/srv/photos"));
  EXPECT_FALSE(any_local_overlaps(pairs, "/home/u/Workshop"));
  EXPECT_FALSE(any_local_overlaps({}, "/"));

  struct Case {
    std::string drive_path;
    bool overlap;
  } cases[] = {
      {"Desk", true},           {"Desk/Work", true}, {"Desk/Work/Old", true},
      {"Desk/Workshop", false}, {"Laptop", false},   {"", false},  // the empty there of p2 never overlaps
  };
  for (const auto& c : cases) EXPECT_EQ(any_there_overlaps(pairs, c.drive_path), c.overlap) << c.drive_path;
}

// Only a folder that exists and lists nothing counts as empty; a missing path or a plain file
// counts as not empty, and a hidden file counts as content.
TEST(FolderNotEmpty, OnlyAnExistingEmptyFolderIsEmpty) {
  testing::TempDir dir;
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "with-folder");
  fs::create_directory(dir / "with-folder" / "sub");
  testing::write_file(dir / "with-file" / ".hidden", "x");
  testing::write_file(dir / "a-file", "x");

  EXPECT_FALSE(folder_not_empty(dir / "empty"));
  EXPECT_TRUE(folder_not_empty(dir / "with-folder"));
  EXPECT_TRUE(folder_not_empty(dir / "with-file"));
  EXPECT_TRUE(folder_not_empty(dir / "missing"));
  EXPECT_TRUE(folder_not_empty(dir / "a-file"));  // no listing to be had
}

// A folder on another file system than the build tree, when the machine has one.
std::optional<fs::path> other_file_system_than(const fs::path& here) {
  // Compares the device of the given folder with each candidate's and takes the first writable one
  // on another device; it gives nothing when stat fails or no candidate qualifies, and then the
  // cross-device check is skipped.
  struct stat a {
  }, b{};
  if (stat(here.c_str(), &a) != 0) return std::nullopt;
  for (const char* candidate : {"/dev/shm", "/tmp", "/run"}) {
    if (stat(candidate, &b) == 0 && S_ISDIR(b.st_mode) && a.st_dev != b.st_dev && access(candidate, W_OK) == 0) {
      return fs::path(candidate);
    }
  }
  return std::nullopt;
}

// An empty error code or a successful Result gives no word, EXDEV gives "disk", and every other
// errno, or an error that is not an I/O one, gives "folder".
TEST(IoErrorWord, DiskForAnotherFileSystemFolderForTheRest) {
  EXPECT_EQ(io_error_word(std::error_code()), std::nullopt);
  EXPECT_EQ(io_error_word(std::error_code(EXDEV, std::system_category())), "disk");
  EXPECT_EQ(io_error_word(std::error_code(EACCES, std::system_category())), "folder");
  EXPECT_EQ(io_error_word(std::error_code(EEXIST, std::system_category())), "folder");  // never a code 17 "disk"
  EXPECT_EQ(io_error_word(Result<void>{}), std::nullopt);
  EXPECT_EQ(io_error_word(Result<void>(fail(SyncError::io(EXDEV)))), "disk");
  EXPECT_EQ(io_error_word(Result<void>(fail(SyncError::io(EEXIST)))), "folder");
  EXPECT_EQ(io_error_word(Result<void>(fail(SyncError::message("x")))), "folder");

  testing::TempDir dir;
  testing::write_file(dir / "a", "x");
  std::error_code ec;
  // The rename within one folder succeeds and clears ec; renaming a missing file gives an error
  // other than EXDEV, hence "folder".
  fs::rename(dir / "a", dir / "b", ec);
  EXPECT_EQ(io_error_word(ec), std::nullopt);
  fs::rename(dir / "missing", dir / "c", ec);
  EXPECT_EQ(io_error_word(ec), "folder");

  // std::filesystem::rename does not copy across devices, so this fails with EXDEV. The pid in the
  // target name keeps test runs side by side apart.
  if (auto other = other_file_system_than(dir.path())) {
    fs::path target = *other / ("vostal-paths-test-" + std::to_string(getpid()));
    fs::rename(dir / "b", target, ec);
    EXPECT_EQ(io_error_word(ec), "disk") << ec.message();
    fs::remove(target);
  }
}

// first_inside scans from position and returns the first path strictly inside one of the folders,
// leaving position just past it. The folders themselves are skipped, and "ab/x" is not inside "a";
// "a/b" sits at index 1, so position becomes 2. Once the list is used up it keeps answering
// nothing, and an empty folder list runs position to the end.
TEST(FirstInside, CollectsEveryPathInsideTheFoldersInOrder) {
  const std::vector<std::string> paths = {"a", "a/b", "c", "c/d", "ab/x", "a/b/c"};
  const std::vector<std::string> folders = {"a", "c"};
  std::size_t position = 0;
  EXPECT_EQ(first_inside(paths, position, folders), "a/b");
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(first_inside(paths, position, folders), "c/d");
  EXPECT_EQ(first_inside(paths, position, folders), "a/b/c");
  EXPECT_EQ(first_inside(paths, position, folders), std::nullopt);
  EXPECT_EQ(first_inside(paths, position, folders), std::nullopt);
  std::size_t start = 0;
  EXPECT_EQ(first_inside(paths, start, {}), std::nullopt);
  EXPECT_EQ(start, paths.size());
}

// Every byte becomes two lowercase digits, leading zero kept (0x0F gives "0f"), and chars above
// 0x7F are read as unsigned: 0xff gives "ff", the space 0x20 gives "20", and 32 bytes give 64
// digits.
TEST(HexLower, TwoLowercaseDigitsPerByte) {
  const std::vector<std::uint8_t> three = {0x00, 0x0F, 0xA0};
  EXPECT_EQ(hex_lower(three), "000fa0");
  EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(hex_lower(std::string_view("\xff\x10 ", 3)), "ff1020");
  EXPECT_EQ(hex_lower(std::vector<std::uint8_t>(32, 0xAB)).size(), 64u);
}

}  // namespace
}  // namespace vostal
