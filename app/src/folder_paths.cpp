// Canonical and resolved paths, with the file system's errors turned into fallbacks.
#include "folder_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <system_error>

#include "platform/served_folders.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// Whether anything is at the path, looked at underneath the mount where this process serves it.
bool exists_past_own_mounts(const fs::path& path) {
  struct stat st {};
  return ::lstat(past_own_mounts(path).c_str(), &st) == 0;
}

fs::path joined(fs::path path, const std::deque<fs::path>& names) {
  for (const fs::path& name : names) path /= name;
  return path.lexically_normal();
}

// The path with its links resolved name by name, as realpath(3) does, but never into a folder
// this process serves: the rest is named from that folder's canonical path as written, since a
// look below it would be a request to the process's own mount. `weakly`: the first name that is
// not there ends the resolving, and the rest is taken as written. None on any other failure.
std::optional<fs::path> resolve_links(const fs::path& path, bool weakly) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  std::deque<fs::path> left;
  for (const fs::path& name : absolute.relative_path()) left.push_back(name);
  fs::path done = absolute.root_path();
  int links = 0;
  while (!left.empty()) {
    const fs::path name = left.front();
    left.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / name;
    if (served_canonical(next)) return served_canonical(joined(next, left));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    if (n < 0 && errno == EINVAL) {
      done = next;
      continue;
    }
    if (n < 0 && errno == ENOENT && weakly) return joined(next, left);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target || ++links > kMostLinks) return std::nullopt;
    const fs::path link(std::string(target, static_cast<std::size_t>(n)));
    if (link.is_absolute()) done = link.root_path();
    const fs::path link_names = link.relative_path();
    std::deque<fs::path> ahead;
    for (const fs::path& link_name : link_names) ahead.push_back(link_name);
    left.insert(left.begin(), ahead.begin(), ahead.end());
  }
  return done;
}

}  // namespace

std::optional<fs::path> canonical_folder(const fs::path& path) {
  auto canonical = resolve_links(path, false);
  // Every name outside a served folder was read on the way; the rest is looked at underneath.
  if (!canonical || (served_canonical(*canonical) && !exists_past_own_mounts(*canonical))) return std::nullopt;
  return canonical;
}

fs::path canonical_or_given(const fs::path& path) { return canonical_folder(path).value_or(path); }

fs::path resolved_path(const fs::path& path) {
  if (auto resolved = resolve_links(path, true)) return *resolved;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.lexically_normal();
}

}  // namespace vostal
