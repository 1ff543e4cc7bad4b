// Paths in a folder this process serves, reached underneath its mount and named canonically.
#include "platform/served_folders.h"

#include <gtest/gtest.h>

#include <optional>

namespace vostal {
namespace {

namespace fs = std::filesystem;

// The folder as configured (behind a link) and as the table of mounts names it.
TEST(ServedFolders, PathsInTheFolderByEitherNameAreReachedUnderneathAndNamedCanonically) {
  note_served_folder("/home/u/./Vostal/", "/data/u/Vostal", "/proc/self/fd/7");
  struct Case {
    const char* path;
    std::optional<fs::path> underneath;
    std::optional<fs::path> canonical;
  } cases[] = {
      {"/home/u/Vostal", "/proc/self/fd/7", "/data/u/Vostal"},
      {"/home/u/Vostal/", "/proc/self/fd/7", "/data/u/Vostal"},
      {"/home/u/Vostal/a/../b//c", "/proc/self/fd/7/b/c", "/data/u/Vostal/b/c"},
      {"/data/u/Vostal/x", "/proc/self/fd/7/x", "/data/u/Vostal/x"},
      {"/home/u/Vostal/..", std::nullopt, std::nullopt},
      {"/home/u/Vostal2/x", std::nullopt, std::nullopt},
      {"/home/u", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(served_underneath(c.path), c.underneath) << c.path;
    EXPECT_EQ(served_canonical(c.path), c.canonical) << c.path;
    EXPECT_EQ(past_own_mounts(c.path), c.underneath.value_or(c.path)) << c.path;
  }

  // Once its mount stops, the folder is reached as it is named again.
  forget_served_folder("/proc/self/fd/7");
  EXPECT_EQ(served_underneath("/home/u/Vostal/x"), std::nullopt);
  EXPECT_EQ(past_own_mounts("/data/u/Vostal"), fs::path("/data/u/Vostal"));
}

}  // namespace
}  // namespace vostal
