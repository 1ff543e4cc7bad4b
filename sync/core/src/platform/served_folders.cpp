// The table of folders this process serves, and paths reached underneath them.
#include "platform/served_folders.h"

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "ground/path_text.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

struct ServedFolder {
  fs::path folder;      // as given
  fs::path canonical;   // as the table of mounts names it
  fs::path underneath;  // "/proc/self/fd/N"
};

std::mutex g_served_mu;
std::vector<ServedFolder> g_served;  // guarded by g_served_mu

// Absolute and lexically normal, without a trailing '/'.
fs::path normal_absolute(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The part of `wanted` below `folder`, empty for the folder itself; none where it lies elsewhere.
std::optional<fs::path> part_below(const fs::path& wanted, const fs::path& folder) {
  if (!path_lies_in(wanted, folder)) return std::nullopt;
  fs::path below = wanted.lexically_relative(folder);
  if (below == ".") below.clear();
  return below;
}

struct Found {
  ServedFolder served;
  fs::path below;
};

std::optional<Found> find_served(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  const fs::path wanted = normal_absolute(path);
  std::lock_guard lock(g_served_mu);
  for (const ServedFolder& served : g_served) {
    for (const fs::path* name : {&served.folder, &served.canonical}) {
      if (auto below = part_below(wanted, *name)) return Found{served, std::move(*below)};
    }
  }
  return std::nullopt;
}

fs::path joined(const fs::path& folder, const fs::path& below) { return below.empty() ? folder : folder / below; }

}  // namespace

void note_served_folder(const fs::path& folder, const fs::path& canonical, const fs::path& underneath) {
  std::lock_guard lock(g_served_mu);
  g_served.push_back({normal_absolute(folder), normal_absolute(canonical), underneath});
}

void forget_served_folder(const fs::path& underneath) {
  std::lock_guard lock(g_served_mu);
  std::erase_if(g_served, [&](const ServedFolder& served) { return served.underneath == underneath; });
}

std::optional<fs::path> served_underneath(const fs::path& path) {
  auto found = find_served(path);
  if (!found) return std::nullopt;
  return joined(found->served.underneath, found->below);
}

fs::path past_own_mounts(const fs::path& path) { return served_underneath(path).value_or(path); }

std::optional<fs::path> served_canonical(const fs::path& path) {
  auto found = find_served(path);
  if (!found) return std::nullopt;
  return joined(found->served.canonical, found->below);
}

}  // namespace vostal
