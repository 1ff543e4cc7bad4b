// Names in ".vostal-tmp", the room test before a download, and clearing stale downloads.
#include "engine/temp_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/on_demand_folder.h"
#include "engine/sync_once.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_suffix = ".part";

std::uint64_t regular_length(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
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

Result<void> check_download_room(OnDemandFolder& on_demand, const fs::path& download, std::uint64_t size) {
  // A longer leftover is thrown away and the download starts again from the first byte.
  const std::uint64_t have = regular_length(download);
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
// folder, until it answers true; gives whether it did.
template <class Visit>
bool any_partial_download(const fs::path& root, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(temp_folder(root), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(part_suffix)) continue;
    const std::string sha = name.substr(0, name.size() - part_suffix.size());
    if (!is_content_hash(sha)) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    if (visit(it->path(), sha)) return true;
  }
  return false;
}

}  // namespace

bool has_partial_downloads(const fs::path& root) {
  return any_partial_download(root, [](const fs::path&, const std::string&) { return true; });
}

void remove_stale_downloads(const fs::path& root, const std::unordered_set<std::string>& wanted) {
  any_partial_download(root, [&](const fs::path& path, const std::string& sha) {
    if (!wanted.contains(sha)) ::unlink(path.c_str());
    return false;
  });
}

}  // namespace vostal
