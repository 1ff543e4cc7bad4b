// The list of connected roots and the debug lines.
#include "ondemand/support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ground/path_text.h"
#include "platform/regular_file.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

std::mutex g_roots_mu;
std::vector<fs::path> g_connected_roots;  // guarded by g_roots_mu

}  // namespace

void add_connected_root(const fs::path& root) {
  std::lock_guard lock(g_roots_mu);
  g_connected_roots.push_back(root);
}

void remove_connected_root(const fs::path& root) {
  std::lock_guard lock(g_roots_mu);
  std::erase_if(g_connected_roots, [&](const fs::path& r) { return same_folder(r, root); });
}

std::optional<fs::path> connected_root_of(const fs::path& folder) {
  std::lock_guard lock(g_roots_mu);
  for (const auto& root : g_connected_roots) {
    if (path_lies_in(folder, root)) return root;
  }
  return std::nullopt;
}

bool od_debugging() { return std::getenv("VOSTAL_OD_DEBUG") != nullptr; }

void od_debug(std::string_view line) {
  if (!od_debugging()) return;
  // One write per line, so lines of different threads never interleave within a line.
  std::string text = "   [ondemand] ";
  text.append(line);
  text.push_back('\n');
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace vostal
