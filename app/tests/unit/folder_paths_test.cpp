// Canonical and resolved paths outside any mount of this process read as the system's own
// resolving reads them: links absolute and relative, chains, "..", missing names and loops.
#include "folder_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

// Reference result: nullopt on any error, such as a missing name or a link loop.
// `canonical_folder` must give the same answer.
std::optional<fs::path> std_canonical(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// Reference result: `weakly_canonical` resolves the part that exists and appends the rest. On
// error it falls back to lexical normalisation.
fs::path std_resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

TEST(FolderPaths, LinksResolveAsTheSystemResolvesThem) {
  testing::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  fs::create_directories(base / "a/b");
  testing::write_file(base / "file", "x");
  fs::create_directory_symlink("a/../a/b", base / "relative");
  fs::create_directory_symlink(base / "a", base / "absolute");
  fs::create_directory_symlink("absolute", base / "chain");
  fs::create_symlink("loop2", base / "loop1");
  fs::create_symlink("loop1", base / "loop2");
  // "relative" leads to a/../a/b, which is base/a/b, so "relative/.." resolves through the link to
  // base/a and not to base. "chain" leads to "absolute" and then base/a, so "chain/b/../.." gives
  // base.
  for (const char* rel : {"a/b", "a/b/", "a/./b/../b", "relative", "relative/..", "absolute/b", "chain/b/../..", "file",
                          "file/x", "a/missing", "a/missing/more/..", "chain/missing/x", "loop1", "loop1/x"}) {
    const fs::path path = base / rel;
    EXPECT_EQ(canonical_folder(path), std_canonical(path)) << rel;
    EXPECT_EQ(resolved_path(path), std_resolved(path)) << rel;
  }
}

}  // namespace
}  // namespace vostal
