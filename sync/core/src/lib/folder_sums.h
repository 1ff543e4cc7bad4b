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

// The folders a file counts toward, those of its first two levels: a/b/c.txt toward "a"
// and "a/b", a/x.txt toward "a", x.txt toward none. Paths are split at every "/", empty
// names included, so "/x" counts toward "" and "a//x" toward "a" and "a/". Views into path.
struct CountedFolders {
  std::array<std::string_view, 2> paths;
  std::size_t count = 0;
};
CountedFolders counted_folders(std::string_view path);

// One file more in a sum. A size that would wrap stays at the largest count.
void add_to_sum(FolderSum& sum, std::uint64_t size);
// One file fewer. False, with the sum as it was, when the sum cannot say what is left:
// its size reached the largest count, or it holds less than the file.
bool take_from_sum(FolderSum& sum, std::uint64_t size);

// Counts files into the sums of their counted folders.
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
