// Placeholder operations on single files and folders, on top of the placeholder layer.
#include "ondemand/placeholders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "cloud/cloud_fetch.h"
#include "cloud/placeholder_attributes.h"
#include "cloud/sync_root_registry.h"
#include "engine/plan_work.h"
#include "engine/session.h"
#include "engine/session_paths.h"
#include "ground/path_text.h"
#include "lib/sha256_stream.h"
#include "lib/text.h"
#include "ondemand/support.h"
#include "platform/file_attributes.h"
#include "platform/file_times.h"

namespace vostal::ondemand {

namespace fs = std::filesystem;

namespace {

// SHA-256 of everything the descriptor holds, read from its first byte.
Result<std::string> hash_of(int fd) {
  std::vector<char> buffer(1u << 20);
  Sha256Stream hash;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    hash.add({buffer.data(), static_cast<std::size_t>(n)});
    at += n;
  }
  auto hex = hash.hex();
  if (!hex) return fail(SyncError::io_text("the file could not be hashed"));
  return std::move(*hex);
}

std::string trim_trailing_space(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A file with more than one name (hard links) shares its content and its record between
// them, while the drive holds a file for each name: freeing or changing it in place would
// change every name at once, and the record can name only one drive file to fetch from.
bool has_other_names(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 1;
}

Result<cloud::PlaceholderMetadata> metadata_of(const RemoteEntry& row) {
  auto ns = drive_time_nanos(row.mtime);
  if (!ns) return fail(std::move(ns.error()));
  return cloud::PlaceholderMetadata{*ns, *ns, row.size};
}

// The folders from `folder` up to (not including) the root that are no placeholders yet,
// nearest the root last. A link or an unreadable folder ends the climb.
std::vector<fs::path> folders_to_convert(const fs::path& folder, const fs::path& root) {
  std::vector<fs::path> climb;
  fs::path at = folder;
  while (path_lies_in(at, root) && !path_lies_in(root, at)) {
    auto attributes = cloud::entry_attributes(at, false);
    if (!attributes) break;
    if (attributes->attributes & attr::kReparsePoint) break;
    climb.push_back(at);
    fs::path up = at.parent_path();
    if (up == at) break;
    at = std::move(up);
  }
  return climb;
}

Result<void> mark_with_identity(const fs::path& path, std::string_view id, std::string_view sha,
                                const LocalStat* expected) {
  if (path.has_parent_path()) convert_to_placeholder(path.parent_path());
  auto attributes = cloud::entry_attributes(path, true);
  if (!attributes) return fail(hresult_error(attributes.error()));
  auto handle = open_cf_handle(path, true);
  if (!handle) return fail(handle.error());
  if (expected) {
    // Checked on the handle that keeps every other open out until the mark is written.
    struct stat st {};
    if (::fstat(handle->fd(), &st) != 0) return fail(last_os_error());
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected->size ||
        static_cast<std::uint64_t>(std::max<std::int64_t>(mtime, 0)) != expected->mtime)
      return fail(SyncError::io_text("the file changed since it was last synced"));
  }
  const PlaceholderIdentity identity = PlaceholderIdentity::of(id, sha);
  Result<void> done;
  if (attributes->attributes & attr::kReparsePoint) {
    done = cloud::update(*handle, std::nullopt, identity.bytes, {.mark_in_sync = true, .dehydrate = false});
  } else {
    done = cloud::convert(*handle, identity.bytes, true);
  }
  if (!done) return fail(hresult_error(done.error()));
  return {};
}

// create_placeholder where no local file was planned: a new placeholder.
Result<std::optional<PlaceAnswer>> place_new(Session& session, std::string_view relative, const RemoteEntry& row,
                                             const cloud::PlaceholderMetadata& times, std::string_view sha,
                                             fs::path& full) {
  if (!local_as_planned(session, relative, std::nullopt)) return PlaceAnswer::LocalChanged;
  full = local_path(session, relative);
  if (full.empty() || !full.has_parent_path() || !full.has_filename()) {
    return PlaceAnswer::DownloadNeeded;  // "no such place": nothing is there to be changed
  }
  const fs::path parent = full.parent_path();
  // Something other than a folder on the way: the user's, so the path is left alone.
  if (local_place_state(*session.disk, session.config.root, relative) == LocalPlace::Occupied) {
    return PlaceAnswer::LocalChanged;
  }
  if (auto made = session.disk->make_folders(parent); !made) return fail(std::move(made.error()));

  convert_to_placeholder(parent);
  cloud::NewPlaceholder entry{full.filename().string(),
                              row.size,
                              times.mtime_ns,
                              times.atime_ns,
                              PlaceholderIdentity::of(row.id, sha).bytes,
                              true};
  auto made = cloud::create_placeholders(parent, {&entry, 1});
  if (made && made->size() == 1 && (*made)[0]) return std::nullopt;
  return session.disk->something_at(full) ? PlaceAnswer::LocalChanged : PlaceAnswer::DownloadNeeded;
}

// create_placeholder over a local file: an unchanged dehydrated placeholder of another version
// is updated in place.
std::optional<PlaceAnswer> update_existing(const Session& session, const LocalFact& local, const RemoteEntry& row,
                                           const cloud::PlaceholderMetadata& times, std::string_view sha) {
  if (!local_unchanged(session, local)) return PlaceAnswer::DownloadNeeded;
  auto facts = placeholder_state(local.path);
  if (!facts || !facts->dehydrated) return PlaceAnswer::DownloadNeeded;
  auto handle = open_cf_handle(local.path, true);
  // A download replaces this name alone, as it does in a plain folder.
  if (!handle || has_other_names(handle->fd())) return PlaceAnswer::DownloadNeeded;
  auto updated = cloud::update(*handle, times, PlaceholderIdentity::of(row.id, sha).bytes,
                               {.mark_in_sync = true, .dehydrate = true});
  if (!updated) return PlaceAnswer::DownloadNeeded;
  return std::nullopt;
}

// The row records the placeholder as it was made (its size, and the drive's time it was given),
// never what the path holds by now: a file the user saved there since is a change of theirs,
// which the next scan must see as one.
Result<PlaceAnswer> record_placed(Session& session, std::string_view relative, const fs::path& full,
                                  const RemoteEntry& row, std::string_view sha,
                                  const cloud::PlaceholderMetadata& made) {
  if (!stat_local(session, full)) return fail(SyncError::io_text("the new file is not there"));
  BaseEntry entry{std::string(relative), row.id, std::string(sha), made.size, made.mtime_ns};
  if (auto written = session.db.base_upsert(entry); !written) return fail(written.error());
  return PlaceAnswer::Placed;
}

}  // namespace

PlaceholderIdentity PlaceholderIdentity::of(std::string_view id, std::string_view sha) {
  std::string bytes;
  bytes.reserve(id.size() + 1 + sha.size());
  bytes.append(id);
  bytes.push_back('\n');
  bytes.append(sha);
  return {std::move(bytes)};
}

Result<CfHandle> open_cf_handle(const fs::path& path, bool for_writing) {
  if (for_writing && is_link(path)) return fail(SyncError::io_text("the file is a link"));
  auto handle = CfHandle::open(path, for_writing ? cloud::HandleAccess::Exclusive : cloud::HandleAccess::Shared);
  if (!handle) return fail(hresult_error(handle.error()));
  return handle;
}

SyncError hresult_error(const SyncError& failure) {
  SyncError error = failure;
  if (!error.is(ErrorKind::Io)) error = SyncError::io_text(sync_error_text(failure));
  error.text = trim_trailing_space(std::move(error.text));
  return error;
}

std::pair<std::string, std::string> parse_identity(std::string_view bytes) {
  std::string text = to_valid_utf8(bytes);
  const std::size_t feed = text.find('\n');
  if (feed == std::string::npos) return {std::move(text), {}};
  return {text.substr(0, feed), text.substr(feed + 1)};
}

std::optional<PlaceholderFacts> placeholder_state(const fs::path& path) {
  auto attributes = cloud::entry_attributes(path, true);
  if (!attributes || (attributes->attributes & attr::kReparsePoint) == 0) return std::nullopt;
  auto handle = open_cf_handle(path, false);
  if (!handle) return std::nullopt;
  auto info = cloud::get_info(*handle);
  if (!info) return std::nullopt;
  auto [id, sha] = parse_identity(info->identity);
  return PlaceholderFacts{std::move(id), std::move(sha), (attributes->attributes & attr::kNotHydratedMask) != 0,
                          info->in_sync, info->keep_as_copy};
}

Result<void> set_placeholder_identity(const fs::path& path, std::string_view id, std::string_view sha) {
  return mark_with_identity(path, id, sha, nullptr);
}

Result<void> set_placeholder_identity(const fs::path& path, std::string_view id, std::string_view sha,
                                      const LocalStat& expected) {
  return mark_with_identity(path, id, sha, &expected);
}

void convert_to_placeholder(const fs::path& folder) {
  auto root = connected_root_of(folder);
  if (!root) return;
  auto climb = folders_to_convert(folder, *root);
  for (auto it = climb.rbegin(); it != climb.rend(); ++it) {
    auto handle = open_cf_handle(*it, true);
    if (!handle) continue;
    (void)cloud::convert(*handle, PlaceholderIdentity::folder().bytes, true);
  }
}

Result<void> hydrate_placeholder(const fs::path& path) {
  auto handle = open_cf_handle(path, false);
  if (!handle) return fail(handle.error());
  if (auto done = cloud::hydrate(*handle, 0, -1); !done) return fail(hresult_error(done.error()));
  return {};
}

Result<void> dehydrate_placeholder(const fs::path& path, std::string_view sha) {
  auto handle = open_cf_handle(path, true);
  if (!handle) return fail(handle.error());
  if (has_other_names(handle->fd()))
    return fail(SyncError::io_text("the file has more than one name, so it stays on this computer"));
  // Only a file whose content is all here can be read whole; the parts of one that is not
  // were put there by fetches alone.
  auto attributes = cloud::entry_attributes(path, true);
  if (!attributes) return fail(hresult_error(attributes.error()));
  if ((attributes->attributes & attr::kNotHydratedMask) == 0) {
    auto content = hash_of(handle->fd());
    if (!content) return fail(content.error());
    if (*content != sha) {
      (void)cloud::clear_in_sync(*handle);
      return fail(SyncError::io_text("the file's content is not what was last synced, so it stays on this computer"));
    }
  }
  if (auto done = cloud::dehydrate(*handle); !done) return fail(hresult_error(done.error()));
  (void)cloud::set_pin_state(*handle, cloud::PinState::Unspecified);
  return {};
}

Result<PlaceAnswer> create_placeholder(Session& session, std::string_view relative,
                                       const std::optional<LocalFact>& local, const RemoteEntry& row,
                                       std::string_view sha) {
  // An empty file is never a placeholder.
  if (!session.config.on_demand || !session.on_demand_connected || row.size == 0) return PlaceAnswer::DownloadNeeded;
  auto times = metadata_of(row);
  if (!times) return fail(std::move(times.error()));
  fs::path full;
  if (!local) {
    auto placed = place_new(session, relative, row, *times, sha, full);
    if (!placed) return fail(placed.error());
    if (*placed) return **placed;
  } else {
    if (auto answer = update_existing(session, *local, row, *times, sha)) return *answer;
    full = local->path;
  }
  return record_placed(session, relative, full, row, sha, *times);
}

}  // namespace vostal::ondemand
