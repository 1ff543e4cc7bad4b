// Letter case folded over the real disk: every path is looked up part by part.
#include "support/case_folding_file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "lib/text.h"

namespace vostal::testing {

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is missing, and it is
// never followed.
bool exists_here(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The name of the folder's entry that equals `name` but for capitals; empty when none.
std::string other_capitals(const fs::path& folder, const std::string& name) {
  const std::string wanted = to_lower(name);
  std::string found;
  std::error_code ec;
  // A listing error ends the search quietly, so an unreadable folder acts as one with no match.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    // Among several matches, such as "Doc.txt" and "DOC.txt" for "doc.txt", the smallest in byte
    // order wins, so the choice does not depend on listing order.
    if (to_lower(candidate) == wanted && (found.empty() || candidate < found)) found = std::move(candidate);
  }
  return found;
}

}  // namespace

CaseFoldingFileSystem::CaseFoldingFileSystem(fs::path below, FileSystem& disk)
    : below_(below.lexically_normal()), disk_(disk) {
  // A trailing separator leaves an empty last part: "/t/Sync/" iterates as "/", "t", "Sync", "".
  // That would stop every path below from matching part by part, so dropping to the parent gives
  // "/t/Sync".
  if (!below_.has_filename()) below_ = below_.parent_path();
}

fs::path CaseFoldingFileSystem::resolve(const fs::path& path) const {
  const fs::path normal = path.lexically_normal();
  auto [in_below, in_path] = std::mismatch(below_.begin(), below_.end(), normal.begin(), normal.end());
  // below_ is not a whole-part prefix, so the path lies outside and goes back as given, not even
  // normalized.
  if (in_below != below_.end()) return path;
  // The folder itself is taken as spelled; only the parts below it are folded.
  fs::path at = below_;
  bool missing = false;
  for (; in_path != normal.end(); ++in_path) {
    const std::string part = in_path->string();
    fs::path next = at / part;
    // With "Docs/A.txt" on disk, "docs/a.txt" resolves to "Docs/A.txt". Once a part has no match
    // at all there is no folder left to search, so "x/a.txt" with no "x" stays "x/a.txt". Empty
    // and dot parts are never looked up.
    if (!missing && !part.empty() && part != "." && part != ".." && !exists_here(next)) {
      const std::string other = other_capitals(at, part);
      if (other.empty()) {
        missing = true;
      } else {
        next = at / other;
      }
    }
    at = std::move(next);
  }
  return at;
}

fs::path CaseFoldingFileSystem::rename_target(const fs::path& from, const fs::path& to) const {
  const fs::path target = resolve(to);
  // Example: with "Doc.txt" on disk, renaming "doc.txt" to "DOC.TXT" resolves both names to
  // "Doc.txt". The target then becomes "DOC.TXT" in the same folder, so the capitals change
  // instead of the entry being renamed onto itself. When `to` resolves to another existing entry,
  // the rename lands on that entry.
  if (target != resolve(from) || !to.has_filename() || to.filename() == target.filename()) return target;
  return target.parent_path() / to.filename();
}

// Every call forwards the resolved path unchanged, so a file opened or made under other capitals
// reaches the entry already there.
Result<std::unique_ptr<FolderListing>> CaseFoldingFileSystem::open(const fs::path& folder) {
  return disk_.open(resolve(folder));
}

Result<EntryFacts> CaseFoldingFileSystem::entry_at(const fs::path& path) { return disk_.entry_at(resolve(path)); }

Result<UniqueFd> CaseFoldingFileSystem::open_regular(const fs::path& path, int flags, mode_t mode) {
  return disk_.open_regular(resolve(path), flags, mode);
}

Result<std::string> CaseFoldingFileSystem::read_small(const fs::path& path, std::size_t cap) {
  return disk_.read_small(resolve(path), cap);
}

Result<void> CaseFoldingFileSystem::rename_no_replace(const fs::path& from, const fs::path& to) {
  // The source is resolved like any path; only the target goes through rename_target.
  return disk_.rename_no_replace(resolve(from), rename_target(from, to));
}

Result<void> CaseFoldingFileSystem::rename_replace(const fs::path& from, const fs::path& to) {
  return disk_.rename_replace(resolve(from), rename_target(from, to));
}

bool CaseFoldingFileSystem::same_file(const fs::path& a, const fs::path& b) {
  return disk_.same_file(resolve(a), resolve(b));
}

Result<void> CaseFoldingFileSystem::remove(const fs::path& path) { return disk_.remove(resolve(path)); }

Result<void> CaseFoldingFileSystem::make_folders(const fs::path& path) { return disk_.make_folders(resolve(path)); }

Result<void> CaseFoldingFileSystem::remove_if_empty(const fs::path& folder) {
  return disk_.remove_if_empty(resolve(folder));
}

Result<void> CaseFoldingFileSystem::sync_folder(const fs::path& folder) { return disk_.sync_folder(resolve(folder)); }

}  // namespace vostal::testing
