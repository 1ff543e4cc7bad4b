// The scan's file table: paths shared with the plan, on-disk paths derived when asked.
#include "scan/local_files.h"

#include <stdexcept>

#include "scan/local_scan.h"

namespace vostal {

namespace {

// "a/b/c.txt" gives "c.txt"; a text with no slash is returned whole.
std::string_view last_name(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

// Sizes the path table for the expected file count and text bytes, and the slots for the file
// count.
void LocalFiles::expect(const ScanSize& size) {
  paths_.reserve(size.files, size.text_bytes);
  files_.reserve(size.files);
}

// The returned index is what a LocalFile's folder field holds. The text is kept in disk_texts_,
// and each call appends a new entry even for a folder already added.
std::uint32_t LocalFiles::add_folder(std::string_view on_disk) {
  folders_.push_back(disk_texts_.keep(on_disk));
  return static_cast<std::uint32_t>(folders_.size() - 1);
}

// Index 5 with three slots resizes to six, and slots 3 and 4 become empty kNoFile entries that
// count_ does not include.
LocalFile& LocalFiles::slot(Index index) {
  if (index == files_.size()) return files_.emplace_back(LocalFile{0, 0, kNoFile});
  if (index > files_.size()) files_.resize(static_cast<std::size_t>(index) + 1, LocalFile{0, 0, kNoFile});
  return files_[index];
}

LocalFiles::Index LocalFiles::record(std::string_view relative, std::string_view listed_name, std::uint32_t folder,
                                     std::uint64_t size, std::uint64_t mtime) {
  const Index index = listed_paths_only_ ? paths_.add_new(relative) : paths_.add(relative).first;
  LocalFile& f = slot(index);
  // count_ grows only when an empty slot is filled, so recording the same index twice counts it
  // once.
  if (f.folder == kNoFile) ++count_;
  f = LocalFile{size, mtime, folder};
  // A listed name is stored only when it differs from the last part of the relative path, and
  // disk_path then uses it. Otherwise any older entry for the index is dropped; the emptiness test
  // skips the lookup when the map holds nothing.
  if (listed_name != last_name(relative)) {
    listed_[index] = disk_texts_.keep(listed_name);
  } else if (!listed_.empty()) {
    listed_.erase(index);
  }
  return index;
}

// Gives kNone both for a path never seen and for one whose slot is empty or removed.
LocalFiles::Index LocalFiles::find(std::string_view relative) const {
  const Index index = paths_.find(relative);
  return index != kNone && file(index) != nullptr ? index : kNone;
}

LocalFact LocalFiles::at(std::string_view relative) const {
  const Index index = find(relative);
  if (index == kNone) throw std::out_of_range("no file scanned at " + std::string(relative));
  return fact(index);
}

// Files placed under the root are joined to root_. Others join their folder and name, adding '/'
// only when the folder is non-empty and lacks one: "docs" and "a.txt" give "docs/a.txt", while ""
// and "a.txt" give "a.txt".
std::string LocalFiles::disk_path(Index index) const {
  const LocalFile& f = files_[index];
  if (f.folder == kUnderRoot) return local_path(root_, path(index)).native();
  const std::string_view folder = folders_[f.folder];
  auto listed = listed_.find(index);
  const std::string_view name = listed != listed_.end() ? listed->second : last_name(path(index));
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!folder.empty() && folder.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Gives the same answer as comparing with disk_path, but for folder entries it compares piece by
// piece without building the string.
bool LocalFiles::disk_path_is(Index index, std::string_view on_disk) const {
  const LocalFile& f = files_[index];
  if (f.folder == kUnderRoot) return disk_path(index) == on_disk;
  const std::string_view folder = folders_[f.folder];
  auto listed = listed_.find(index);
  const std::string_view name = listed != listed_.end() ? listed->second : last_name(path(index));
  if (!on_disk.starts_with(folder)) return false;
  on_disk.remove_prefix(folder.size());
  if (!folder.empty() && folder.back() != '/') {
    if (!on_disk.starts_with('/')) return false;
    on_disk.remove_prefix(1);
  }
  return on_disk == name;
}

LocalFact LocalFiles::fact(Index index) const {
  const LocalFile& f = files_[index];
  return LocalFact{disk_path(index), f.size, f.mtime};
}

void LocalFiles::place(Index index, std::uint64_t size, std::uint64_t mtime) {
  LocalFile& f = slot(index);
  if (f.folder == kNoFile) ++count_;
  f = LocalFile{size, mtime, kUnderRoot};
  // The disk path of a placed file comes from root_ and the relative path, so a listed name no
  // longer applies.
  listed_.erase(index);
}

void LocalFiles::remove(Index index) {
  // An empty slot is left alone so that count_ never drops twice; the slot and its path stay,
  // marked kNoFile.
  if (file(index) == nullptr) return;
  files_[index].folder = kNoFile;
  --count_;
  listed_.erase(index);
}

}  // namespace vostal
