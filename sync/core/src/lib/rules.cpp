// Skip rules and computer folder names.
#include "lib/rules.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "lib/state_db.h"
#include "lib/text.h"

namespace vostal {

namespace {

constexpr std::string_view kThisComputer = "This computer";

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

// Characters that cannot stand in a folder name: both separators and everything up to the blank.
bool is_unfit_in_folder_name(char c) {
  return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x21;
}

std::string strip_leading_dots(std::string s) {
  std::size_t dots = s.find_first_not_of('.');
  return dots == std::string::npos ? std::string() : s.substr(dots);
}

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

// The cached computer names of an existing state database. A folder without one
// gets none: looking must not leave a new database behind.
std::optional<std::string> read_cached_computers(const std::filesystem::path& state_folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(state_folder / "state.db", ec)) return std::nullopt;
  auto db = open_state_db(state_folder);
  if (!db) return std::nullopt;
  auto value = db->meta_get("computers");
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::vector<std::string> parse_text_array(const std::string& json_text) {
  nlohmann::json value = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return {};
  std::vector<std::string> names;
  names.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  return names;
}

}  // namespace

bool path_within(std::string_view path, std::string_view base) {
  if (base.empty()) return false;
  if (path == base) return true;
  return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
}

bool is_skipped(const Config& config, std::string_view path) {
  for (const auto& entry : config.skip) {
    if (path_within(path, entry)) return true;
  }
  // A pair applies only its own skip list.
  if (config.pair) return false;
  // A pair's drive folder is synced by that pair, not by the sync folder.
  for (const auto& pair : config.folders) {
    if (path_within(path, pair.there)) return true;
  }
  return is_other_computers_folder(config, path);
}

bool rules_match_path(const Rules& rules, std::string_view path, bool is_file) {
  if (rules.types.empty() && rules.names.empty()) return false;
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

std::string device_name() {
  if (const char* set = std::getenv("COMPUTERNAME"); set && is_valid_utf8(set)) return set;
  if (auto host = host_name(); host && is_valid_utf8(*host)) {
    std::string trimmed = trim_white_space(*host);
    if (!trimmed.empty()) return trimmed;
  }
  return std::string(kThisComputer);
}

std::string clean_folder_name(std::string_view name) {
  std::string clean = to_nfc(name);
  for (char& c : clean) {
    if (is_unfit_in_folder_name(c)) c = ' ';
  }
  clean = trim_white_space(strip_leading_dots(trim_white_space(clean)));
  if (clean.empty()) return std::string(kThisComputer);
  return clean;
}

std::vector<std::string> computers_list(const std::filesystem::path& state_folder) {
  std::optional<std::string> value = read_cached_computers(state_folder);
  if (!value) return {};
  return parse_text_array(*value);
}

}  // namespace vostal
