// Whether a name from the drive can be created on this computer, and making a
// text safe inside a file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vostal {

// Lower-case relative path -> the path of that entry on this computer.
using CaseMap = std::unordered_map<std::string, std::string>;

// None when the relative path can be used here, else the sentence telling the
// user why not. The maps are only read when `fold` is set.
std::optional<std::string> check_name_here(bool fold, std::string_view path, const CaseMap& files,
                                           const CaseMap& folders);

// Replaces every character that cannot appear in a file name on any of the
// account's computers (separators, the Windows-forbidden ones, controls and the
// space) with a space; the
// result has as many characters as the input.
std::string clean_name(std::string_view text);

}  // namespace vostal
