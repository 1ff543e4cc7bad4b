// Building the settings screen's folder list and skip list.
#include "settings/folder_summaries.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "ground/path_text.h"
#include "lib/rules.h"
#include "settings/text_lists.h"

namespace vostal {

namespace {

// Files count toward the folders of these many levels.
constexpr std::size_t kCountedLevels = 2;

struct Counters {
  std::uint64_t size = 0;
  std::uint64_t files = 0;
};

// Adds the file to the folders of its first levels: a/b/c.txt to "a" and "a/b".
void count_file(std::map<std::string, Counters>& folders, const RemoteEntry& file) {
  std::string_view path = file.path;
  std::size_t slash = 0;
  for (std::size_t level = 1; level <= kCountedLevels; ++level) {
    slash = path.find('/', level == 1 ? 0 : slash + 1);
    if (slash == std::string_view::npos) return;
    Counters& counters = folders[std::string(path.substr(0, slash))];
    // Sizes come from the drive; a sum that would wrap stays at the largest count.
    counters.size = counters.size > UINT64_MAX - file.size ? UINT64_MAX : counters.size + file.size;
    counters.files += 1;
  }
}

bool in_some_place(std::string_view path, const std::vector<Pair>& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) { return drive_path_lies_in(path, p.there); });
}

}  // namespace

std::vector<std::string> effective_skip(const Config& config, const std::vector<std::string>& computers,
                                        std::string_view own) {
  std::vector<std::string> skip = config.skip;
  for (const auto& name : computers) {
    if (name != own && !holds(config.keep, name) && !holds(config.skip, name)) skip.push_back(name);
  }
  std::sort(skip.begin(), skip.end());
  return skip;
}

std::vector<FolderSummary> folder_summaries(const std::vector<RemoteEntry>& remote, const std::set<std::string>& dirs,
                                            const std::vector<std::string>& skip, const std::vector<Pair>& pairs) {
  std::map<std::string, Counters> folders;
  for (const auto& file : remote) count_file(folders, file);
  for (const auto& dir : dirs) {
    if (std::count(dir.begin(), dir.end(), '/') < 2) folders.try_emplace(dir);
  }
  for (const auto& entry : skip) folders.try_emplace(entry);
  std::erase_if(folders, [&](const auto& item) { return in_some_place(item.first, pairs); });

  std::vector<FolderSummary> summaries;
  summaries.reserve(folders.size());
  for (auto& [path, counters] : folders) summaries.push_back({path, counters.size, counters.files});
  return summaries;
}

}  // namespace vostal
