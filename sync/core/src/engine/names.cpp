// Windows name rules for names that came from the drive, and clean_name.
#include "engine/names.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "lib/text.h"
#include "scan/local_scan.h"

namespace vostal {

namespace {

constexpr std::string_view kCantUseHere = "This name can't be used on this computer.";

std::string_view without_trailing_white_space(std::string_view text) {
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t before = end;
    UChar32 c;
    U8_PREV_OR_FFFD(reinterpret_cast<const std::uint8_t*>(text.data()), 0, before, c);
    if (!is_white_space(static_cast<char32_t>(c))) break;
    end = before;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

// The part before its first '.', without trailing white space, in ASCII capitals.
std::string device_stem(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  std::string upper(without_trailing_white_space(stem));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool is_reserved_device_name(std::string_view part) {
  const std::string stem = device_stem(part);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

bool has_forbidden_character(std::string_view part) { return part.find_first_of("<>:\"|?*") != std::string_view::npos; }

bool is_windows_name(std::string_view part) {
  if (has_forbidden_character(part)) return false;
  if (part.ends_with(' ') || part.ends_with('.')) return false;
  return !is_reserved_device_name(part);
}

bool every_part_is_windows_name(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (!is_windows_name(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// An entry of the map under the same lower-case key but other capitals.
const std::string* other_capitals(const CaseMap& map, std::string_view path) {
  if (map.empty()) return nullptr;
  const auto found = map.find(to_lower(path));
  if (found == map.end() || found->second == path) return nullptr;
  return &found->second;
}

}  // namespace

std::optional<std::string> check_name_here(bool fold, std::string_view path, const CaseMap& files,
                                           const CaseMap& folders) {
  if (!is_valid_path(path) || !every_part_is_windows_name(path)) return std::string(kCantUseHere);
  if (!fold) return std::nullopt;
  if (const std::string* existing = other_capitals(files, path))
    return "A file here has the same name in other capitals (" + *existing + "). This computer can't hold both.";
  for (const std::string& parent : parent_folders(path)) {
    if (const std::string* existing = other_capitals(folders, parent))
      return "A folder here has the same name in other capitals (" + *existing + "). This computer can't hold both.";
  }
  return std::nullopt;
}

std::string clean_name(std::string_view text) {
  // Every character replaced is ASCII, and UTF-8 never uses ASCII bytes inside
  // a longer sequence, so working on bytes keeps the character count.
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = ' ';
  }
  return out;
}

}  // namespace vostal
