// Checking, finding and removing folder pairs.
#include "settings/folder_pairs.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "folder_paths.h"
#include "ground/path_text.h"
#include "home_folder.h"
#include "lib/paths.h"
#include "lib/rules.h"
#include "lib/text.h"
#include "platform/served_folders.h"
#include "scan/local_scan.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Looked at underneath where this process serves the folder through its own mount.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(past_own_mounts(path), ec);
}

// The top of a file system has no parent to hold it.
bool is_top(const fs::path& canonical) { return canonical == canonical.root_path(); }

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The ways a text can name a pair, strongest first: an id never loses to a place or a folder
// that happens to read the same.
bool named_by_id(const Pair& pair, const std::string& key) { return pair.id == key; }
bool named_by_place(const Pair& pair, const std::string& key) { return pair.there == key; }
bool named_by_folder(const Pair& pair, const std::string& key) { return same_folder(pair.local, key); }

}  // namespace

std::optional<fs::path> home_folder() {
  const fs::path home = user_home_folder();
  if (home.empty()) return std::nullopt;
  // A home that cannot be resolved is compared as it is written.
  return canonical_folder(home).value_or(home);
}

std::string clean_drive_place(std::string_view there) {
  std::string trimmed = trim_white_space(there);
  return to_nfc(to_owned_text(trimmed));
}

AppResult<PairCandidate> check_new_pair(const Config& config, std::string_view local, std::string_view there,
                                        const std::optional<fs::path>& home) {
  auto canonical = canonical_folder(trim_white_space(local));
  if (!canonical) return refuse_word("folder");
  if (!is_folder(*canonical)) return refuse_word("folder");
  if (is_top(*canonical)) return refuse_word("folder");
  if (home && path_lies_in(*home, *canonical)) return refuse_word("folder");
  if (paths_overlap(*canonical, config.root)) return refuse_word("inside");
  if (paths_overlap(*canonical, config.app_folder())) return refuse_word("inside");
  for (const auto& pair : config.folders) {
    if (paths_overlap(*canonical, pair.local)) return refuse_word("inside");
  }
  auto place = check_pair_place(config.folders, there);
  if (!place) return std::unexpected(place.error());
  return PairCandidate{std::move(*canonical), std::move(*place)};
}

AppResult<std::string> check_pair_place(const std::vector<Pair>& pairs, std::string_view there) {
  std::string place = clean_drive_place(there);
  // Blanks between the slashes (" / / ") leave a place made of nothing but blanks.
  if (trim_white_space(place).empty() || !is_valid_path(place)) return refuse_word("there");
  if (any_there_overlaps(pairs, place)) return refuse_word("taken");
  return place;
}

std::optional<std::size_t> find_named_pair(const std::vector<Pair>& pairs, std::string_view named) {
  std::string key = without_trailing_slashes(named);
  auto first = [&](auto&& names) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (names(pairs[i])) return i;
    }
    return std::nullopt;
  };
  if (auto i = first([&](const Pair& p) { return named_by_id(p, key); })) return i;
  if (auto i = first([&](const Pair& p) { return named_by_place(p, key); })) return i;
  if (auto i = first([&](const Pair& p) { return named_by_folder(p, key); })) return i;
  // Last, the folder as the file system resolves it (a link to the pair's folder names it too).
  auto resolved = canonical_folder(key);
  if (!resolved) return std::nullopt;
  return first([&](const Pair& p) { return same_folder(*resolved, p.local); });
}

std::vector<std::string> skip_with_place(std::vector<std::string> skip, std::string_view there) {
  // A pair without a place has nothing to hand back; an empty entry would hold nothing anyway.
  if (there.empty()) return skip;
  for (const auto& entry : skip) {
    if (drive_path_lies_in(there, entry)) return skip;
  }
  std::erase_if(skip, [&](const std::string& entry) { return drive_path_lies_in(entry, there); });
  skip.emplace_back(there);
  std::sort(skip.begin(), skip.end());
  return skip;
}

}  // namespace vostal
