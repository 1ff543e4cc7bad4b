// Labels and candidate names of kept copies.
#include "engine/conflict_names.h"

#include <array>

#include "engine/names.h"
#include "lib/text.h"

namespace vostal {

namespace {

// Indexed by month minus one.
constexpr std::array<std::string_view, 12> kEnglishMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kSpanishMonths = {"ene", "feb", "mar", "abr", "may", "jun",
                                                             "jul", "ago", "sep", "oct", "nov", "dic"};

// A month outside 1..12 gives an empty word.
std::string_view month_word(const std::array<std::string_view, 12>& words, int month) {
  if (month < 1 || month > 12) return "";
  return words[static_cast<std::size_t>(month - 1)];
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest leading part of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // If the byte at `limit` continues a character, the cut moves back to where that character
  // starts, so the whole character is dropped.
  std::size_t end = limit;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace

std::string copy_label(std::string_view lang, std::string_view device, int month, int day) {
  const std::string who = trim_white_space(clean_name(device));
  const std::string day_text = std::to_string(day);
  // Korean puts the numeric month before the day, Spanish puts the day before the month word, and
  // English gives e.g. "from Office PC, Mar 5".
  if (lang == "ko") return who + "에서, " + std::to_string(month) + "월 " + day_text + "일";
  if (lang == "es") return "de " + who + ", " + day_text + " " + std::string(month_word(kSpanishMonths, month));
  return "from " + who + ", " + std::string(month_word(kEnglishMonths, month)) + " " + day_text;
}

CopyNameParts split_copy_name(std::string_view path) {
  CopyNameParts parts;
  std::size_t slash = path.rfind('/');
  std::string_view name = path;
  if (slash != std::string_view::npos) {
    parts.folder = std::string(path.substr(0, slash + 1));
    name = path.substr(slash + 1);
  }
  std::size_t dot = name.rfind('.');
  // A leading dot, as in ".bashrc", marks no extension, so the whole name is the stem.
  if (dot == std::string_view::npos || dot == 0) {
    parts.stem = std::string(name);
  } else {
    parts.stem = std::string(name.substr(0, dot));
    parts.extension = std::string(name.substr(dot));
  }
  return parts;
}

std::string copy_candidate(const CopyNameParts& parts, std::string_view label, int n) {
  std::string suffix = " (" + std::string(label);
  // The first candidate has no number, so the second reads "... Mar 5 2)".
  if (n >= 2) suffix += " " + std::to_string(n);
  suffix += ")" + parts.extension;
  // For label "from PC, Mar 5" and ".pdf" the suffix is 21 bytes, leaving 229 for the stem; the
  // folder does not count toward the limit. A suffix longer than the limit leaves no room for the
  // stem at all.
  const std::size_t room = suffix.size() > copy_name_limit ? 0 : copy_name_limit - suffix.size();
  return parts.folder + std::string(cut_at_boundary(parts.stem, room)) + suffix;
}

Result<std::optional<std::string>> free_copy_path(std::string_view path, std::string_view label,
                                                  const NameTaken& taken) {
  const CopyNameParts parts = split_copy_name(path);
  // The first candidate that is not held wins.
  for (int n = 1; n <= copy_name_tries; ++n) {
    std::string candidate = copy_candidate(parts, label, n);
    auto held = taken(candidate);
    if (!held) return fail(std::move(held.error()));
    if (!*held) return candidate;
  }
  return std::nullopt;
}

SyncError no_free_copy_name(std::string_view path) {
  return SyncError::message("No free name beside " + std::string(path) + " for the second copy.");
}

}  // namespace vostal
