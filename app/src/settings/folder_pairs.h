// Folder pairs: the checks a new pair passes before it is stored, finding the pair a removal
// names, and keeping a removed pair's drive place out of the sync folder.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/config.h"
#include "refusal.h"

namespace vostal {

// A pair that passed every check, still without its id.
struct PairCandidate {
  std::filesystem::path local;  // canonical
  std::string there;            // trimmed, NFC
};

// The user's home folder (user_home_folder), made canonical when it can be; none when unknown.
std::optional<std::filesystem::path> home_folder();

// The drive place as typed, cleaned: white space trimmed, then every '/' at both ends, then NFC.
std::string clean_drive_place(std::string_view there);

// The drive place checks of a new pair: the place as it is stored (`clean_drive_place`), or
// "there" when it cannot be a drive path, "taken" when it is, holds or lies in a pair's place.
AppResult<std::string> check_pair_place(const std::vector<Pair>& pairs, std::string_view there);

// The checks of a new pair, in order; the first that fails gives its word ("folder",
// "inside", "there", "taken"). `home` is the user's home folder as home_folder() gives it.
AppResult<PairCandidate> check_new_pair(const Config& config, std::string_view local, std::string_view there,
                                        const std::optional<std::filesystem::path>& home);

// The index of the first pair that the text names: by id, by drive place, by local folder as
// written or as the file system resolves it. Trailing '/' of the text do not count.
std::optional<std::size_t> find_named_pair(const std::vector<Pair>& pairs, std::string_view named);

// The skip list once a removed pair's drive place goes back to the sync folder: unchanged
// when an entry already holds the place, else the place replaces the entries inside it.
std::vector<std::string> skip_with_place(std::vector<std::string> skip, std::string_view there);

}  // namespace vostal
