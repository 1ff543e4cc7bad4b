// Paths compared as text.
#include "ground/path_text.h"

#include <string_view>
#include <vector>

namespace vostal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRoot = "/";

// The components that count in a comparison: the root, then every non-empty name but ".".
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back(kRoot);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

}  // namespace

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  std::vector<std::string_view> whole = components_of(path.native());
  std::vector<std::string_view> head = components_of(prefix.native());
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_starts_with(a, b) && path_starts_with(b, a);
}

}  // namespace vostal
