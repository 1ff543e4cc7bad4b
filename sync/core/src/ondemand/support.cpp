// The list of connected roots and the debug lines.
#include "ondemand/support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/regular_file.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

std::mutex g_roots_mu;
std::vector<fs::path> g_connected_roots;  // guarded by g_roots_mu

// The components of a path, without the empty one a trailing separator leaves.
std::vector<fs::path> components_of(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const auto& part : p) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool lies_in(const fs::path& folder, const fs::path& root) {
  auto root_parts = components_of(root);
  auto folder_parts = components_of(folder);
  if (root_parts.empty() || root_parts.size() > folder_parts.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != folder_parts[i]) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) { return components_of(a) == components_of(b); }

}  // namespace

void add_connected_root(const fs::path& root) {
  std::lock_guard lock(g_roots_mu);
  g_connected_roots.push_back(root);
}

void remove_connected_root(const fs::path& root) {
  std::lock_guard lock(g_roots_mu);
  std::erase_if(g_connected_roots, [&](const fs::path& r) { return same_path(r, root); });
}

std::optional<fs::path> connected_root_of(const fs::path& folder) {
  std::lock_guard lock(g_roots_mu);
  for (const auto& root : g_connected_roots) {
    if (lies_in(folder, root)) return root;
  }
  return std::nullopt;
}

void od_debug(std::string_view line) {
  if (std::getenv("VOSTAL_OD_DEBUG") == nullptr) return;
  // One write per line, so lines of different threads never interleave within a line.
  std::string text = "   [ondemand] ";
  text.append(line);
  text.push_back('\n');
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace vostal
