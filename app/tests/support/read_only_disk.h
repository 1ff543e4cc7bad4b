// The real disk with folders this user cannot write, as mode 555 makes them for an ordinary
// user: nothing can be created in them, neither a file nor a folder. Tests run as root, where
// chmod binds nothing, so the bits are played here.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

#include "platform/file_system.h"

namespace vostal::testing {

class ReadOnlyDisk final : public FileSystem {
 public:
  explicit ReadOnlyDisk(FileSystem& disk = system_file_system()) : disk_(disk) {}

  // Nothing more is created directly in this folder (EACCES).
  void make_read_only(const std::filesystem::path& folder);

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
  // Whether making `path` would create an entry in a read-only folder.
  bool lands_in_read_only(const std::filesystem::path& path) const;

  FileSystem& disk_;
  mutable std::mutex mu_;
  std::set<std::filesystem::path> read_only_;
};

}  // namespace vostal::testing
