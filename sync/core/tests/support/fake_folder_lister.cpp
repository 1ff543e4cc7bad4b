// Fault and attribute injection over real folder listings.
#include "support/fake_folder_lister.h"

namespace vostal::testing {

namespace fs = std::filesystem;

namespace {

// Wraps one real listing and shares the lister's Faults. The error point of its own folder is read
// once here, so a later fail_after does not reach a listing already open. Attributes, names and
// open errors are looked up on each call, so later settings for those do apply.
class FakeListing final : public FolderListing {
 public:
  FakeListing(std::unique_ptr<FolderListing> disk, std::shared_ptr<const FakeFolderLister::Faults> faults)
      : disk_(std::move(disk)), faults_(std::move(faults)) {
    if (auto it = faults_->listing_errors.find(disk_->folder()); it != faults_->listing_errors.end()) {
      error_after_ = it->second.first;
      error_ = it->second.second;
    }
  }

  const fs::path& folder() const override { return disk_->folder(); }

  Result<bool> next(ListedEntry& entry) override {
    // The error comes once, in place of the entry after error_after_ yielded ones; a count of 0
    // fails the first call. Clearing error_ lets the next call resume the real listing with no
    // entry lost.
    if (error_ != 0 && yielded_ == error_after_) {
      int e = error_;
      error_ = 0;
      return fail(SyncError::io(e));
    }
    auto more = disk_->next(entry);
    if (!more || !*more) return more;
    ++yielded_;
    const fs::path on_disk = folder() / entry.name;
    // Faults are keyed by the entry's real name, so a list_as name does not change which
    // attributes apply. Bits are OR'ed onto the real ones, and a zero reparse tag leaves the real
    // tag.
    if (auto it = faults_->attributes.find(on_disk); it != faults_->attributes.end()) {
      entry.attributes |= it->second.first;
      if (it->second.second != 0) entry.reparse_tag = it->second.second;
    }
    if (auto it = faults_->listed_names.find(on_disk); it != faults_->listed_names.end()) entry.name = it->second;
    return true;
  }

  Result<std::unique_ptr<FolderListing>> open_subfolder(const std::string& name) override {
    // Subfolders are checked for open errors and wrapped with the same faults, so faults reach any
    // depth of a recursive listing.
    if (auto it = faults_->open_errors.find(folder() / name); it != faults_->open_errors.end()) {
      return fail(SyncError::io(it->second));
    }
    auto sub = disk_->open_subfolder(name);
    if (!sub) return fail(sub.error());
    return std::make_unique<FakeListing>(std::move(*sub), faults_);
  }

  // True when either the test or the real listing says so.
  bool reports_placeholders() const override { return faults_->placeholders || disk_->reports_placeholders(); }

 private:
  std::unique_ptr<FolderListing> disk_;
  std::shared_ptr<const FakeFolderLister::Faults> faults_;
  std::size_t yielded_ = 0;
  std::size_t error_after_ = 0;
  int error_ = 0;
};

}  // namespace

// Each setter replaces any earlier setting for the same path, so the last call wins.
void FakeFolderLister::fail_open(const fs::path& folder, int errno_value) {
  faults_->open_errors[folder] = errno_value;
}

void FakeFolderLister::fail_after(const fs::path& folder, std::size_t entries, int errno_value) {
  faults_->listing_errors[folder] = {entries, errno_value};
}

void FakeFolderLister::add_attributes(const fs::path& entry, std::uint32_t attributes, std::uint32_t reparse_tag) {
  faults_->attributes[entry] = {attributes, reparse_tag};
}

void FakeFolderLister::list_as(const fs::path& entry, std::string listed_name) {
  faults_->listed_names[entry] = std::move(listed_name);
}

Result<std::unique_ptr<FolderListing>> FakeFolderLister::open(const fs::path& folder) {
  // The open error is returned before the disk is reached, so it applies even to a folder that
  // does not exist.
  if (auto it = faults_->open_errors.find(folder); it != faults_->open_errors.end()) {
    return fail(SyncError::io(it->second));
  }
  auto listing = disk_.open(folder);
  if (!listing) return fail(listing.error());
  return std::make_unique<FakeListing>(std::move(*listing), faults_);
}

}  // namespace vostal::testing
