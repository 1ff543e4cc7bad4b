// This computer's name and the computers' folder names.
#include "lib/computers.h"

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

// Characters that cannot stand in a folder name: both separators and everything up to the blank.
bool is_unfit_in_folder_name(char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x21; }

// "..hidden" gives "hidden"; a text of dots only gives the empty text.
std::string strip_leading_dots(std::string s) {
  std::size_t dots = s.find_first_not_of('.');
  return dots == std::string::npos ? std::string() : s.substr(dots);
}

// The buffer starts zeroed and one byte is held back, so the text stays terminated even when a
// long host name is cut without a NUL.
std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> read_cached_computers(StateDb& db) {
  auto value = db.meta_get("computers");
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The cached computer names of an existing state database. A folder without one
// gets none: looking must not leave a new database behind.
std::optional<std::string> read_cached_computers(const std::filesystem::path& state_folder) {
  std::error_code ec;
  // An error from the test counts as no database.
  if (!std::filesystem::is_regular_file(state_folder / "state.db", ec)) return std::nullopt;
  auto db = open_state_db(state_folder);
  if (!db) return std::nullopt;
  return read_cached_computers(*db);
}

// Parsing never throws: malformed text is not an array and gives the empty list. A single element
// that is not a text empties the whole list rather than being skipped.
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

std::string device_name() {
  // COMPUTERNAME is taken untrimmed; a value that is not valid UTF-8 falls through to the host
  // name.
  if (const char* set = std::getenv("COMPUTERNAME"); set && is_valid_utf8(set)) return set;
  if (auto host = host_name(); host && is_valid_utf8(*host)) {
    // A host name of white space only falls through to "This computer".
    std::string trimmed = trim_white_space(*host);
    if (!trimmed.empty()) return trimmed;
  }
  return std::string(kThisComputer);
}

std::string clean_folder_name(std::string_view name) {
  // The name is brought to NFC first, then each separator or control byte becomes a blank. "/.My
  // PC/" becomes " .My PC ", is trimmed to ".My PC", loses its dot and gives "My PC".
  std::string clean = to_nfc(name);
  for (char& c : clean) {
    if (is_unfit_in_folder_name(c)) c = ' ';
  }
  clean = trim_white_space(strip_leading_dots(trim_white_space(clean)));
  // A name such as "..." or "//" ends empty and is replaced by "This computer".
  if (clean.empty()) return std::string(kThisComputer);
  return clean;
}

// A missing database or value gives the empty list, as a malformed value does.
std::vector<std::string> computers_list(const std::filesystem::path& state_folder) {
  std::optional<std::string> value = read_cached_computers(state_folder);
  if (!value) return {};
  return parse_text_array(*value);
}

std::vector<std::string> computers_list(StateDb& db) {
  std::optional<std::string> value = read_cached_computers(db);
  if (!value) return {};
  return parse_text_array(*value);
}

}  // namespace vostal
