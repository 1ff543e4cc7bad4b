// Counting files into the sums of their first two folders.
#include "lib/folder_sums.h"

#include <cstdint>
#include <utility>

namespace vostal {

CountedFolders counted_folders(std::string_view path) {
  CountedFolders folders;
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return folders;
  folders.paths[folders.count++] = path.substr(0, first);
  const std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return folders;
  folders.paths[folders.count++] = path.substr(0, second);
  return folders;
}

// Sizes come from the drive, so any of them can be near the cap.
void add_to_sum(FolderSum& sum, std::uint64_t size) {
  sum.size = sum.size > UINT64_MAX - size ? UINT64_MAX : sum.size + size;
  sum.files += 1;
}

bool take_from_sum(FolderSum& sum, std::uint64_t size) {
  // A sum at the cap may have lost any part of its files' sizes to it.
  if (sum.size == UINT64_MAX || sum.size < size || sum.files == 0) return false;
  sum.size -= size;
  sum.files -= 1;
  return true;
}

void FolderSumsCounter::add(std::string_view path, std::uint64_t size) {
  const CountedFolders folders = counted_folders(path);
  for (std::size_t level = 0; level < folders.count; ++level) add_to_sum(sum_of(level, folders.paths[level]), size);
}

FolderSums FolderSumsCounter::take() {
  last_ = {nullptr, nullptr};
  return std::move(sums_);
}

FolderSum& FolderSumsCounter::sum_of(std::size_t level, std::string_view folder) {
  if (last_[level] != nullptr && last_path_[level] == folder) return *last_[level];
  auto found = sums_.find(folder);
  if (found == sums_.end()) found = sums_.emplace(std::string(folder), FolderSum{}).first;
  // Map keys stay where they are, so the view of the key stays good.
  last_[level] = &found->second;
  last_path_[level] = found->first;
  return found->second;
}

FolderSumList folder_sum_list(FolderSums sums) {
  FolderSumList list;
  list.reserve(sums.size());
  while (!sums.empty()) {
    auto node = sums.extract(sums.begin());
    list.push_back({std::move(node.key()), node.mapped()});
  }
  return list;
}

}  // namespace vostal
