// The drive's folder sums: for every folder one and two levels deep in the listing, the
// size and number of the files below it, counted from the rows of table remote.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostal {

struct FolderSum {
  std::uint64_t size = 0;
  std::uint64_t files = 0;

  bool operator==(const FolderSum&) const = default;
};

// By folder path, in byte order of the paths.
using FolderSums = std::map<std::string, FolderSum, std::less<>>;

// The same sums as a list, in byte order of the paths with each path once: what a reader
// that goes through them in order takes, with no look-ups and one allocation per long path.
struct FolderSumRow {
  std::string path;
  FolderSum sum;

  bool operator==(const FolderSumRow&) const = default;
};
using FolderSumList = std::vector<FolderSumRow>;

// The map's entries in its order, its keys moved out.
FolderSumList folder_sum_list(FolderSums sums);

// Counts files into the sums of the folders of their first two levels: a/b/c.txt toward
// "a" and "a/b", a/x.txt toward "a", x.txt toward none. Paths are split at every "/",
// empty names included, so "/x" counts toward "" and "a//x" toward "a" and "a/".
class FolderSumsCounter {
 public:
  void add(std::string_view path, std::uint64_t size);
  const FolderSums& sums() const { return sums_; }
  FolderSums take();

 private:
  FolderSum& sum_of(std::size_t level, std::string_view folder);

  FolderSums sums_;
  // The folder each level counted last: a listing lists a folder's files together, so
  // most files need no look-up.
  std::array<FolderSum*, 2> last_ = {nullptr, nullptr};
  std::array<std::string_view, 2> last_path_;
};

}  // namespace vostal
