// Counting files into the sums of their first two folders.
#include "lib/folder_sums.h"

#include <cstdint>
#include <utility>

namespace vostal {

namespace {

// Sizes come from the drive; a sum that would wrap stays at the largest count.
void add_size(FolderSum& sum, std::uint64_t size) {
  sum.size = sum.size > UINT64_MAX - size ? UINT64_MAX : sum.size + size;
  sum.files += 1;
}

}  // namespace

void FolderSumsCounter::add(std::string_view path, std::uint64_t size) {
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return;
  add_size(sum_of(0, path.substr(0, first)), size);
  const std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return;
  add_size(sum_of(1, path.substr(0, second)), size);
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
