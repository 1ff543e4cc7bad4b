// Skip rules: what a synced folder leaves out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/config.h"

namespace vostal {

// True when the relative path is left out of this folder's sync: the skip list, the pairs'
// drive folders and other computers' folders (the last two only for the sync folder).
bool is_skipped(const Config& config, std::string_view path);
// True when is_skipped is false for every path: the settings name nothing to leave out.
bool skips_nothing(const Config& config);

// True when a name rule matches any component of the path, or a type rule the last
// component of a file.
bool rules_match_path(const Rules& rules, std::string_view path, bool is_file);
// True when rules_match_path is false for every path: there is no rule.
inline bool rules_match_nothing(const Rules& rules) { return rules.types.empty() && rules.names.empty(); }

// True when a name rule matches the name (any case), or, with check_types, when the
// name ends with "." and a stored type.
bool rule_matches_name(const Rules& rules, std::string_view name, bool check_types);

// The stored form of a file type as typed: no leading '*' or '.', lower case ("*.JPG" -> "jpg").
std::string normalize_rule_type(std::string_view typed);

// The stored form of a name as typed: no leading or trailing '/'.
std::string to_owned_text(std::string_view typed);

}  // namespace vostal
