// Building the settings screen's folder list and skip list.
#include "settings/folder_summaries.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "ground/path_text.h"
#include "lib/rules.h"
#include "settings/text_lists.h"

namespace vostal {

namespace {

// Whether every name of the path is a plain one: none empty, "." or "..". Between two such
// paths, lying in the other is a matter of their texts alone, with no names to compare.
bool plain_names(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A pair's place in the drive, checked against every folder of the list.
struct Place {
  std::string_view there;
  bool plain = false;
};

bool lies_in(std::string_view path, bool path_plain, const Place& place) {
  if (!path_plain || !place.plain) return drive_path_lies_in(path, place.there);
  return path.size() > place.there.size() ? path.starts_with(place.there) && path[place.there.size()] == '/'
                                          : path == place.there;
}

bool in_some_place(std::string_view path, const std::vector<Place>& places) {
  const bool plain = plain_names(path);
  return std::any_of(places.begin(), places.end(), [&](const Place& place) { return lies_in(path, plain, place); });
}

// The folders listed whether or not files lie below them: those of table dirs one or two
// levels deep and every skip entry, in byte order, each once.
std::vector<std::string_view> listed_empty(const std::set<std::string>& dirs, const std::vector<std::string>& skip) {
  std::vector<std::string_view> shallow;
  for (const auto& dir : dirs) {
    if (std::count(dir.begin(), dir.end(), '/') < 2) shallow.push_back(dir);
  }
  std::vector<std::string_view> entries(skip.begin(), skip.end());
  std::sort(entries.begin(), entries.end());
  std::vector<std::string_view> empty;
  empty.reserve(shallow.size() + entries.size());
  std::merge(shallow.begin(), shallow.end(), entries.begin(), entries.end(), std::back_inserter(empty));
  empty.erase(std::unique(empty.begin(), empty.end()), empty.end());
  return empty;
}

std::vector<Place> places_of(const std::vector<Pair>& pairs) {
  std::vector<Place> places;
  places.reserve(pairs.size());
  for (const Pair& pair : pairs) places.push_back({pair.there, plain_names(pair.there)});
  return places;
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

std::vector<FolderSummary> folder_summaries(FolderSumList sums, const std::set<std::string>& dirs,
                                            const std::vector<std::string>& skip, const std::vector<Pair>& pairs) {
  const std::vector<std::string_view> empty = listed_empty(dirs, skip);
  const std::vector<Place> places = places_of(pairs);
  std::vector<FolderSummary> summaries;
  summaries.reserve(sums.size() + empty.size());
  auto take = [&](std::string path, const FolderSum& sum) {
    if (!in_some_place(path, places)) summaries.push_back({std::move(path), sum.size, sum.files});
  };
  // Both lists are in byte order with each path once: one merge, a path in both taken once
  // with its sums.
  auto next_empty = empty.begin();
  for (auto& row : sums) {
    for (; next_empty != empty.end() && *next_empty < row.path; ++next_empty) take(std::string(*next_empty), {});
    if (next_empty != empty.end() && *next_empty == row.path) ++next_empty;
    take(std::move(row.path), row.sum);
  }
  for (; next_empty != empty.end(); ++next_empty) take(std::string(*next_empty), {});
  return summaries;
}

}  // namespace vostal
