// Proposing a new pair's drive place.
#include "settings/suggest_there.h"

#include <algorithm>

#include "lib/paths.h"
#include "lib/text.h"

namespace vostal {

namespace {

constexpr int kMostCandidates = 99;

bool is_unfit_in_name(char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x21; }

// The last component of the path as written; empty for a root or an empty path. A trailing
// separator names the folder before it ("/home/u/Music/" is Music).
std::string last_component(const std::filesystem::path& local) {
  std::string text = local.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path trimmed(text);
  if (!trimmed.has_filename()) return {};
  return trimmed.filename().native();
}

}  // namespace

std::string pair_folder_name(const std::filesystem::path& local) {
  std::string name = to_nfc(last_component(local));
  for (char& c : name) {
    if (is_unfit_in_name(c)) c = ' ';
  }
  name = trim_white_space(name);
  name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
  name = trim_white_space(name);
  return name.empty() ? std::string("Folder") : name;
}

std::string suggest_place(std::string_view own, const std::filesystem::path& local, const std::vector<Pair>& pairs) {
  std::string base = std::string(own) + "/" + pair_folder_name(local);
  for (int n = 1; n <= kMostCandidates; ++n) {
    std::string candidate = n == 1 ? base : base + " " + std::to_string(n);
    if (!any_there_overlaps(pairs, candidate)) return candidate;
  }
  return base;
}

}  // namespace vostal
