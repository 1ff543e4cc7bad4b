// Whether a name that came from the drive can be held here, and clean_name.
#include "engine/names.h"

#include "lib/shown_texts.h"
#include "lib/text.h"
#include "scan/local_scan.h"

namespace vostal {

namespace {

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
  // A name this file system holds is used as it is: a Linux disk takes every byte but "/" and
  // NUL, up to 255 bytes a name. The valid-path test holds both limits, and the names this
  // system never syncs besides: fetched, such a file would lie where no scan looks.
  if (!is_valid_path(path)) return std::string(shown::cant_use_here);
  if (!fold) return std::nullopt;
  if (const std::string* existing = other_capitals(files, path))
    return std::string(shown::file_caps) + " (" + *existing + ")" + std::string(shown::caps_end);
  for (const std::string& parent : parent_folders(path)) {
    if (const std::string* existing = other_capitals(folders, parent))
      return std::string(shown::folder_caps) + " (" + *existing + ")" + std::string(shown::caps_end);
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
