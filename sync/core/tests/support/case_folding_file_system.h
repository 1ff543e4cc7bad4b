// A file system that ignores letter case, as Windows and macOS have by default, built
// over the real disk: below its folder every part of a path names an entry that is
// there under other capitals, so "doc.txt" reaches "Doc.txt", a new file made under
// another name in capitals lands on the one that is there, and a rename that changes
// only capitals renames. Entries keep the capitals they were made with, and listings
// show those. Paths outside the folder are passed on untouched.
#pragma once

#include <filesystem>

#include "platform/file_system.h"

namespace vostal::testing {

class CaseFoldingFileSystem final : public FileSystem {
 public:
  explicit CaseFoldingFileSystem(std::filesystem::path below, FileSystem& disk = system_file_system());

  // The path of the entry the path names here: each part that is missing under its own
  // capitals is the entry of its folder with the same name in other capitals, if any
  // (the first in byte order). Parts after a missing one stay as given.
  std::filesystem::path resolve(const std::filesystem::path& path) const;

  Result<std::unique_ptr<FolderListing>> open(const std::filesystem::path& folder) override;
  Result<EntryFacts> entry_at(const std::filesystem::path& path) override;
  Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) override;
  Result<std::string> read_small(const std::filesystem::path& path, std::size_t cap) override;
  Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<void> make_folders(const std::filesystem::path& path) override;
  Result<void> remove_if_empty(const std::filesystem::path& folder) override;
  Result<void> sync_folder(const std::filesystem::path& folder) override;

 private:
  // Where a rename to `to` ends: the entry there, or, when that is the very entry being
  // renamed (a change of capitals only), the given name in that entry's folder.
  std::filesystem::path rename_target(const std::filesystem::path& from, const std::filesystem::path& to) const;

  std::filesystem::path below_;
  FileSystem& disk_;
};

}  // namespace vostal::testing
