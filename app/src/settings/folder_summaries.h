// What the settings screen lists of the drive: the skip list in effect and the folders of
// the drive's top two levels with the size and number of the files below each.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/config.h"
#include "lib/folder_sums.h"

namespace vostal {

struct FolderSummary {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t files = 0;

  bool operator==(const FolderSummary&) const = default;
};

// The user's skip entries and the other computers' folders this computer does not keep
// (any of `computers` but `own`, unless keep or skip name it), sorted by bytes.
std::vector<std::string> effective_skip(const Config& config, const std::vector<std::string>& computers,
                                        std::string_view own);

// The drive's folders one and two levels deep with the sums of the files below them (a file
// counts toward its first two folders, lib/folder_sums.h; `sums` in byte order of the
// paths, as state.db gives them), with the listed folders of those
// levels and every skip entry (at any depth) added empty, and nothing at or below a pair's
// place; in byte order of the paths.
std::vector<FolderSummary> folder_summaries(FolderSumList sums, const std::set<std::string>& dirs,
                                            const std::vector<std::string>& skip, const std::vector<Pair>& pairs);

}  // namespace vostal
