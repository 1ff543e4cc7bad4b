// Skip rules.
#include "lib/rules.h"

#include "ground/path_text.h"
#include "lib/computers.h"
#include "lib/text.h"

namespace vostal {

namespace {

std::string_view first_component(std::string_view path) {
  std::size_t slash = path.find('/');
  return slash == std::string_view::npos ? path : path.substr(0, slash);
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  for (const auto& entry : list) {
    if (entry == item) return true;
  }
  return false;
}

// Another computer's folder at the top of the drive that this computer does not keep.
bool is_other_computers_folder(const Config& config, std::string_view path) {
  std::string_view top = first_component(path);
  if (!contains(config.computers, top)) return false;
  if (top == clean_folder_name(config.device)) return false;
  if (contains(config.keep, top)) return false;
  return true;
}

bool ends_with_type(std::string_view lowered_name, std::string_view type) {
  if (lowered_name.size() < type.size() + 1) return false;
  std::size_t dot = lowered_name.size() - type.size() - 1;
  return lowered_name[dot] == '.' && lowered_name.substr(dot + 1) == type;
}

}  // namespace

bool is_skipped(const Config& config, std::string_view path) {
  for (const auto& entry : config.skip) {
    if (drive_path_lies_in(path, entry)) return true;
  }
  // A pair applies only its own skip list.
  if (config.pair) return false;
  // A pair's drive folder is synced by that pair, not by the sync folder.
  for (const auto& pair : config.folders) {
    if (drive_path_lies_in(path, pair.there)) return true;
  }
  return is_other_computers_folder(config, path);
}

bool skips_nothing(const Config& config) {
  // As is_skipped reads them: no skip list, and for the sync folder no pair and no other
  // computer's folder either.
  return config.skip.empty() && (config.pair || (config.folders.empty() && config.computers.empty()));
}

bool rules_match_path(const Rules& rules, std::string_view path, bool is_file) {
  if (rules_match_nothing(rules)) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view component = path.substr(start, last ? std::string_view::npos : slash - start);
    if (rule_matches_name(rules, component, last && is_file)) return true;
    if (last) return false;
    start = slash + 1;
  }
}

bool rule_matches_name(const Rules& rules, std::string_view name, bool check_types) {
  std::string lowered = to_lower(name);
  for (const auto& entry : rules.names) {
    if (to_lower(entry) == lowered) return true;
  }
  if (check_types) {
    // Types are stored in lower case already; one with capitals never matches.
    for (const auto& type : rules.types) {
      if (ends_with_type(lowered, type)) return true;
    }
  }
  return false;
}

std::string normalize_rule_type(std::string_view typed) {
  std::size_t stars = typed.find_first_not_of('*');
  typed.remove_prefix(stars == std::string_view::npos ? typed.size() : stars);
  std::size_t dots = typed.find_first_not_of('.');
  typed.remove_prefix(dots == std::string_view::npos ? typed.size() : dots);
  return to_lower(typed);
}

std::string to_owned_text(std::string_view typed) {
  std::size_t begin = typed.find_first_not_of('/');
  if (begin == std::string_view::npos) return {};
  std::size_t end = typed.find_last_not_of('/');
  return std::string(typed.substr(begin, end - begin + 1));
}

}  // namespace vostal
