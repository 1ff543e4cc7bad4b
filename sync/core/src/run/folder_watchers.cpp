// Folder watchers and their handler.
#include "run/folder_watchers.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "ground/path_text.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "platform/underneath_path.h"
#include "scan/local_scan.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

bool considered(const WatchEvent& event) { return event.kind != WatchEventKind::Access || event.closed_after_write; }

// The names of a path as path_lies_in counts them: no empty or "." names, ".." taken back.
std::vector<std::string> parts_of(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    std::string name = part.string();
    if (!name.empty() && name != ".") parts.push_back(std::move(name));
  }
  return parts;
}

// The engine's own files (".vostal", ".vostal-tmp/…") and office lock files sit
// under ignored names; changes there wake nobody. A name that is not UTF-8 is
// never an ignored one.
bool wakes_worker(const fs::path& path, const fs::path& folder) {
  if (!path_lies_in(path, folder)) return true;
  const auto parts = parts_of(path);
  const auto below = parts_of(folder).size();
  for (std::size_t i = below; i < parts.size(); ++i)
    if (is_valid_utf8(parts[i]) && is_ignored_name(parts[i])) return false;
  return true;
}

fs::path watched_form(const fs::path& folder) {
  // Files underneath a mount are watched there: their canonical form is the mount.
  if (cloud::is_underneath_path(folder)) return folder;
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  return ec ? folder : canonical;
}

std::unique_ptr<FolderWatcher> make_watcher(const fs::path& folder, const Sender<WorkerCommand>& sender,
                                            const AddWatch& add_watch) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows when the watch is made
  const fs::path watched = watched_form(folder);
  LocalChangeHandler handler{sender, watched};
  auto watcher = FolderWatcher::start(
      watched, [handler](const Result<WatchEvent>& result) { on_local_change(handler, result); }, add_watch,
      [](const std::string& name) { return is_valid_utf8(name) && is_ignored_name(name); });
  if (!watcher) return nullptr;
  return std::move(*watcher);
}

}  // namespace

void on_local_change(const LocalChangeHandler& handler, const Result<WatchEvent>& result) {
  if (!result || !considered(*result)) return;
  const auto& paths = result->paths;
  const bool wake = paths.empty() || std::ranges::any_of(paths, [&](const fs::path& path) {
                      return wakes_worker(path, handler.folder);
                    });
  // The worker may be gone already; nothing to do about it here.
  if (wake) handler.sender.send(WorkerCommand::LocalChange);
}

void keep_folder_watchers(std::vector<FolderWatchEntry>& watchers, const std::vector<fs::path>& wanted,
                          const Sender<WorkerCommand>& sender, const AddWatch& add_watch) {
  std::erase_if(watchers, [&](const FolderWatchEntry& entry) {
    return std::ranges::none_of(wanted, [&](const fs::path& folder) { return same_folder(entry.path, folder); });
  });
  for (const fs::path& folder : wanted) {
    const bool has_entry =
        std::ranges::any_of(watchers, [&](const FolderWatchEntry& entry) { return same_folder(entry.path, folder); });
    if (!has_entry) watchers.push_back({folder, make_watcher(folder, sender, add_watch)});
  }
}

bool some_folder_unwatched(const std::vector<FolderWatchEntry>& watchers) {
  return std::ranges::any_of(
      watchers, [](const FolderWatchEntry& entry) { return !entry.watcher || !entry.watcher->complete(); });
}

}  // namespace vostal
