// Names in ".vostal-tmp", the room test before a download, and clearing stale downloads.
#include "engine/temp_files.h"

#include <algorithm>

#include "engine/on_demand_folder.h"
#include "engine/sync_once.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_suffix = ".part";

std::uint64_t regular_length(FileSystem& disk, const fs::path& path) {
  auto facts = disk.entry_at(path);
  if (!facts || facts->kind != EntryKind::File) return 0;
  return facts->size;
}

}  // namespace

fs::path temp_folder(const fs::path& root) { return root / temp_folder_name; }

Result<fs::path> download_part_path(const fs::path& root, std::string_view sha) {
  if (!is_content_hash(sha)) {
    return fail(
        SyncError::io_text("The drive named this file's content with something that is not a content hash, "
                           "so it was not fetched."));
  }
  return temp_folder(root) / (std::string(sha) + std::string(part_suffix));
}

Result<void> check_download_room(FileSystem& disk, OnDemandFolder& on_demand, const fs::path& download,
                                 std::uint64_t size) {
  // A longer leftover is thrown away and the download starts again from the first byte.
  const std::uint64_t have = regular_length(disk, download);
  const std::uint64_t needed = size - (have <= size ? have : 0);
  if (needed == 0) return {};
  auto free = on_demand.free_bytes(download.parent_path());
  if (!free) return {};
  // Compared without adding, so a size near the top of the range cannot wrap.
  if (*free >= download_room_margin && *free - download_room_margin >= needed) return {};
  return fail(SyncError::io_text("Not enough free space to fetch this file: it needs " + gigabytes_text(needed) +
                                 " more, and this disk has " + gigabytes_text(*free) + " free."));
}

namespace {

// Calls `visit` with the path and content hash of every download in the temporary
// folder, until it answers true; gives whether it did. A listing that fails part way
// ends there; the rest waits for the next time.
template <class Visit>
bool any_partial_download(FileSystem& disk, const fs::path& root, Visit visit) {
  auto listing = disk.open(temp_folder(root));
  if (!listing) return false;
  ListedEntry entry;
  for (auto more = (*listing)->next(entry); more && *more; more = (*listing)->next(entry)) {
    const std::string& name = entry.name;
    if (!name.ends_with(part_suffix)) continue;
    const std::string sha = name.substr(0, name.size() - part_suffix.size());
    if (!is_content_hash(sha)) continue;
    if (entry.is_dir() || entry.is_name_surrogate()) continue;
    if (visit((*listing)->folder() / name, sha)) return true;
  }
  return false;
}

}  // namespace

bool has_partial_downloads(FileSystem& disk, const fs::path& root) {
  return any_partial_download(disk, root, [](const fs::path&, const std::string&) { return true; });
}

void remove_stale_downloads(FileSystem& disk, const fs::path& root, const std::unordered_set<std::string>& wanted) {
  any_partial_download(disk, root, [&](const fs::path& path, const std::string& sha) {
    if (!wanted.contains(sha)) (void)disk.remove(path);
    return false;
  });
}

}  // namespace vostal
