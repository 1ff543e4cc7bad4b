// Splitting typed rule lists and cleaning the switched-off drive folders.
#include "settings/text_lists.h"

#include <algorithm>
#include <unordered_set>

#include "ground/path_text.h"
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

// Whether every name of the entry is one that `drive_path_names` keeps as written: no empty
// name, no "." and no "..". Nearly every entry is written so.
bool names_as_written(std::string_view entry) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = entry.find('/', start);
    const std::string_view name = entry.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The entry's names as one text, '/' between them. No name holds '/', and the skip list's
// entries have no leading '/' (so no root name): one text stands for one list of names. It is
// the entry itself, or a text kept in `storage`.
std::string_view names_key(std::string_view entry, std::string& storage) {
  if (names_as_written(entry)) return entry;
  for (std::string_view name : drive_path_names(entry)) {
    if (!storage.empty()) storage += '/';
    storage += name;
  }
  return storage;
}

// Whether another entry's names lead these names, so that the entry lies below it: the name
// after that entry's must go down from it ("a/.." holds nothing of "a/../../x").
bool lies_below_an_entry(std::string_view key, const std::unordered_set<std::string_view>& keys) {
  if (key.empty()) return false;
  std::size_t start = 0;  // of the name after the leading names key[0, start - 1)
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view next = key.substr(start, slash == std::string_view::npos ? slash : slash - start);
    const std::string_view leading = start == 0 ? std::string_view() : key.substr(0, start - 1);
    if (next != ".." && keys.contains(leading)) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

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
  cleaned.reserve(skip.size());
  for (const auto& entry : skip) {
    std::string trimmed = to_owned_text(entry);
    if (!trimmed.empty()) cleaned.push_back(std::move(trimmed));
  }
  sort_unique_bytes(cleaned);
  // "a/b" adds nothing while "a" is off; "ab" is a folder of its own. The page sends the whole
  // list, which may be long: each entry looks its own leading names up among the entries'
  // names instead of being compared with every other entry.
  std::vector<std::string> storage(cleaned.size());
  std::vector<std::string_view> keys(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size(); ++i) keys[i] = names_key(cleaned[i], storage[i]);
  const std::unordered_set<std::string_view> all_keys(keys.begin(), keys.end(), keys.size());
  std::vector<bool> below(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size(); ++i) below[i] = lies_below_an_entry(keys[i], all_keys);
  // The keys look into the entries: they move only once every look is done.
  std::vector<std::string> kept;
  kept.reserve(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    if (!below[i]) kept.push_back(std::move(cleaned[i]));
  }
  return kept;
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
