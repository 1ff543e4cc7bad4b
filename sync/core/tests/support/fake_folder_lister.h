// A folder lister for tests: lists the real disk and injects failures and attribute
// bits per path, since tests run as root and chmod cannot make a folder unreadable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/folder_listing.h"

namespace vostal::testing {

class FakeFolderLister final : public FolderLister {
 public:
  explicit FakeFolderLister(FolderLister& disk = system_folder_lister()) : disk_(disk) {}

  // Opening the listing of this folder fails with the errno.
  void fail_open(const std::filesystem::path& folder, int errno_value);
  // The folder's listing yields one error with the errno after this many entries.
  void fail_after(const std::filesystem::path& folder, std::size_t entries, int errno_value);
  // The entry at this path is listed with these attribute bits and reparse tag added.
  void add_attributes(const std::filesystem::path& entry, std::uint32_t attributes, std::uint32_t reparse_tag = 0);

  // The entry at this path is listed under another name (for names this file system
  // cannot hold, such as more than 255 bytes).
  void list_as(const std::filesystem::path& entry, std::string listed_name);

  // Its listings report placeholders, as those of a folder with files on demand do.
  void report_placeholders() { faults_->placeholders = true; }

  Result<std::unique_ptr<FolderListing>> open(const std::filesystem::path& folder) override;

  struct Faults {
    std::map<std::filesystem::path, int> open_errors;
    std::map<std::filesystem::path, std::pair<std::size_t, int>> listing_errors;
    std::map<std::filesystem::path, std::pair<std::uint32_t, std::uint32_t>> attributes;
    std::map<std::filesystem::path, std::string> listed_names;
    bool placeholders = false;
  };

 private:
  FolderLister& disk_;
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
};

}  // namespace vostal::testing
