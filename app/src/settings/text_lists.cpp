// Splitting typed rule lists and cleaning the switched-off drive folders.
#include "settings/text_lists.h"

#include <algorithm>

#include "lib/paths.h"
#include "lib/rules.h"
#include "lib/text.h"

namespace vostal {

namespace {

bool is_list_separator(char c) { return c == ',' || c == ';' || c == '\n'; }

std::vector<std::string_view> cut_at_separators(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_list_separator(text[i])) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

void erase_all(std::vector<std::string>& list, std::string_view item) {
  std::erase_if(list, [&](const std::string& entry) { return entry == item; });
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void sort_unique_bytes(std::vector<std::string>& list) {
  // std::string compares its chars as unsigned bytes, so this is the byte order of UTF-8.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::vector<std::string> split_rule_list(std::string_view text, RuleListKind kind) {
  std::vector<std::string> list;
  for (std::string_view piece : cut_at_separators(text)) {
    std::string trimmed = trim_white_space(piece);
    std::string entry = kind == RuleListKind::Types ? normalize_rule_type(trimmed) : to_owned_text(trimmed);
    if (!entry.empty()) list.push_back(std::move(entry));
  }
  sort_unique_bytes(list);
  return list;
}

std::vector<std::string> clean_skip_list(const std::vector<std::string>& skip) {
  std::vector<std::string> cleaned;
  for (const auto& entry : skip) {
    std::string trimmed = to_owned_text(entry);
    if (!trimmed.empty()) cleaned.push_back(std::move(trimmed));
  }
  sort_unique_bytes(cleaned);
  // "a/b" adds nothing while "a" is off; "ab" is a folder of its own.
  std::vector<std::string> inside;
  std::size_t position = 0;
  while (auto found = first_inside(cleaned, position, cleaned)) inside.push_back(std::move(*found));
  std::erase_if(cleaned, [&](const std::string& entry) { return holds(inside, entry); });
  return cleaned;
}

FolderChoice choose_folders(const std::vector<std::string>& skip, std::vector<std::string> keep,
                            const std::vector<std::string>& computers, std::string_view own) {
  FolderChoice choice{clean_skip_list(skip), std::move(keep)};
  for (const auto& name : computers) {
    if (name == own) continue;
    erase_all(choice.keep, name);
    if (!holds(choice.skip, name)) choice.keep.push_back(name);
    erase_all(choice.skip, name);
  }
  std::sort(choice.keep.begin(), choice.keep.end());
  return choice;
}

}  // namespace vostal
