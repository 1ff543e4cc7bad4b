// The lists the settings screen edits as typed text: skip rules split from one text,
// and the drive folders the user switched off, with the other computers' folders kept apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vostal {

enum class RuleListKind { Types, Names };

// Sorts by the bytes of the UTF-8 texts and drops each entry equal to the one before it.
void sort_unique_bytes(std::vector<std::string>& list);

// Whether the list has the item as one of its entries, compared exactly.
bool holds(const std::vector<std::string>& list, std::string_view item);

// One typed text as a stored rule list: cut at ',', ';' and line feeds, each piece trimmed
// of white space and normalised (a type loses leading '*' then '.', and is lower-cased; a
// name loses '/' at both ends), empty pieces dropped, sorted by bytes without repeats.
std::vector<std::string> split_rule_list(std::string_view text, RuleListKind kind);

// What "set_folders" stores.
struct FolderChoice {
  std::vector<std::string> skip;
  std::vector<std::string> keep;
};

// The page's whole list of switched-off drive folders, cleaned: '/' trimmed at both ends,
// empty entries dropped, sorted without repeats, and entries inside another entry dropped.
std::vector<std::string> clean_skip_list(const std::vector<std::string>& skip);

// The skip and keep lists after the page switched folders off. Another computer's top-level
// folder (any name of `computers` but `own`) is never stored in skip: it is kept exactly when
// the page left it on. Keep comes back sorted by bytes.
FolderChoice choose_folders(const std::vector<std::string>& skip, std::vector<std::string> keep,
                            const std::vector<std::string>& computers, std::string_view own);

}  // namespace vostal
