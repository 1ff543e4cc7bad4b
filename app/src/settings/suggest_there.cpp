// Proposing a new pair's drive place.
#include "settings/suggest_there.h"

#include <algorithm>
#include <optional>

#include "lib/paths.h"
#include "lib/text.h"
#include "settings/folder_pairs.h"

namespace vostal {

namespace {

constexpr int kMostCandidates = 99;
constexpr std::string_view kNoName = "Folder";

bool is_unfit_in_name(char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x21; }

// The folder's name as written: the text after the last separator, empty for a root or an
// empty path. A trailing separator names the folder before it ("/home/u/Music/" is Music);
// nothing is resolved, unlike the move's last_component.
std::string name_as_written(const std::filesystem::path& local) {
  std::string text = local.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path trimmed(text);
  if (!trimmed.has_filename()) return {};
  return trimmed.filename().native();
}

// The first of the place's forms (itself, then numbered " 2" to " 99") that "add_folder" takes;
// none when it refuses them all. `first_taken` gets the first form refused only for lying near
// another pair's place.
std::optional<std::string> first_free_form(const std::string& base, const std::vector<Pair>& pairs,
                                           std::optional<std::string>& first_taken) {
  for (int n = 1; n <= kMostCandidates; ++n) {
    std::string candidate = n == 1 ? base : base + " " + std::to_string(n);
    auto checked = check_pair_place(pairs, candidate);
    if (checked) return candidate;
    if (!first_taken && checked.error() == "taken") first_taken = std::move(candidate);
  }
  return std::nullopt;
}

}  // namespace

std::string pair_folder_name(const std::filesystem::path& local) {
  std::string name = to_nfc(name_as_written(local));
  for (char& c : name) {
    if (is_unfit_in_name(c)) c = ' ';
  }
  name = trim_white_space(name);
  name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
  name = trim_white_space(name);
  return name.empty() ? std::string(kNoName) : name;
}

std::string suggest_place(std::string_view own, const std::filesystem::path& local, const std::vector<Pair>& pairs) {
  std::string base = std::string(own) + "/" + pair_folder_name(local);
  std::optional<std::string> first_taken;
  if (auto place = first_free_form(base, pairs, first_taken)) return *place;
  // Every form that could be a drive path lies near other pairs' places: the first of them.
  if (first_taken) return *first_taken;
  // A name that no form of can be a drive path ("~$draft") names nothing there, as a root does.
  std::string unnamed = std::string(own) + "/" + std::string(kNoName);
  return first_free_form(unnamed, pairs, first_taken).value_or(first_taken.value_or(unnamed));
}

}  // namespace vostal
