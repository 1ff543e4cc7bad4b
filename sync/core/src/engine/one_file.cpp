// fetch_file, place_and_record_download, send_file, record_transfer and mark_placeholder_synced.
#include "engine/one_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/session.h"
#include "engine/session_paths.h"
#include "engine/temp_files.h"
#include "platform/file_times.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// The complete download gets the drive's time and is flushed with it, so what is moved into place
// is whole on the disk even after a power cut.
Result<void> stamp_download(FileSystem& disk, const fs::path& download, std::int64_t nanos) {
  auto opened = disk.open_regular(download, O_WRONLY);
  if (!opened) return fail(std::move(opened.error()));
  UniqueFd fd = std::move(*opened);
  if (auto set = set_write_time(fd.get(), nanos); !set) return set;
  if (::fsync(fd.get()) != 0) return fail(last_os_error());
  if (int err = fd.close(); err != 0) return fail(SyncError::io(err));
  return {};
}

// Over the file the plan saw a replace is meant; where it saw nothing, a file that appeared since
// must survive. Gives false when that happened.
Result<bool> move_into_place(FileSystem& disk, const fs::path& download, const fs::path& destination, bool replace) {
  if (replace) {
    if (auto moved = disk.rename_replace(download, destination); !moved) return fail(std::move(moved.error()));
  } else if (auto moved = disk.rename_no_replace(download, destination); !moved) {
    if (moved.error().os_code == EEXIST) return false;
    return fail(std::move(moved.error()));
  }
  if (auto synced = disk.sync_folder(destination.parent_path()); !synced) return fail(std::move(synced.error()));
  return true;
}

double seconds_of(std::uint64_t nanos) { return static_cast<double>(static_cast<std::int64_t>(nanos)) / 1e9; }

}  // namespace

Result<fs::path> download_path(const Session& session, std::string_view sha) {
  return download_part_path(session.config.root, sha);
}

Result<bool> fetch_file(Session& session, std::string_view relative, const std::optional<LocalFact>& fact) {
  auto row = session.db.remote_by_path(relative);
  if (!row) return fail(std::move(row.error()));
  if (!*row || !(*row)->sha) return false;
  const RemoteEntry& entry = **row;
  const std::string sha = *entry.sha;
  if (!local_as_planned(session, relative, fact)) return false;

  auto placed = session.on_demand->place(session, relative, fact, entry, sha);
  if (!placed) return fail(std::move(placed.error()));
  if (*placed == PlaceAnswer::Placed) return true;
  if (*placed == PlaceAnswer::LocalChanged) return false;

  auto download = download_path(session, sha);
  if (!download) return fail(std::move(download.error()));
  if (auto room = check_download_room(*session.disk, *session.on_demand, *download, entry.size); !room) {
    return fail(std::move(room.error()));
  }
  auto complete = download_range(session.api, entry.id, *download, sha, entry.size);
  if (!complete) return fail(std::move(complete.error()));
  if (!*complete) return false;
  return place_and_record_download(session, relative, fact, entry, sha, *download);
}

Result<bool> place_and_record_download(Session& session, std::string_view relative,
                                       const std::optional<LocalFact>& fact, const RemoteEntry& row,
                                       std::string_view sha, const fs::path& download) {
  const fs::path destination = fact ? fs::path(fact->path) : local_path(session, relative);
  if (destination.empty()) return fail(SyncError::io(EINVAL));
  auto nanos = drive_time_nanos(row.mtime);
  if (!nanos) return fail(std::move(nanos.error()));
  FileSystem& disk = *session.disk;
  if (auto stamped = stamp_download(disk, download, *nanos); !stamped) return fail(std::move(stamped.error()));
  if (auto made = disk.make_folders(destination.parent_path()); !made) return fail(std::move(made.error()));

  // The download stays complete in its folder when the user got there first; the next fetch only checks it.
  if (!local_as_planned(session, relative, fact)) return false;
  auto moved = move_into_place(disk, download, destination, fact.has_value());
  if (!moved || !*moved) return moved;

  auto on_disk = stat_local(disk, destination);
  if (!on_disk) return fail(SyncError::io_text("the fetched file is not there"));
  BaseEntry base{std::string(relative), row.id, std::string(sha), on_disk->size,
                 static_cast<std::int64_t>(on_disk->mtime)};
  if (auto written = session.db.base_upsert(base); !written) return fail(std::move(written.error()));
  mark_placeholder_synced(session, relative, row.id, sha);
  return true;
}

Result<UploadOutcome> upload_if_unchanged(FileSystem& disk, Clock& clock, const ApiClient& client,
                                          std::string_view relative, const LocalFact& fact, std::string_view sha,
                                          std::string_view base_sha) {
  if (!local_unchanged(disk, fact)) return UploadOutcome{UploadChanged{}};
  // A file the drive never had goes with a null base: an empty text names no content.
  std::optional<std::string> base;
  if (!base_sha.empty()) base = std::string(base_sha);
  return upload_file(client, relative, fact.path, fact.size, sha, seconds_of(fact.mtime), base, clock);
}

Result<bool> send_file(Session& session, std::string_view relative, const LocalFact& fact, std::string_view sha,
                       std::string_view base_sha) {
  auto outcome = upload_if_unchanged(*session.disk, *session.clock, session.api, relative, fact, sha, base_sha);
  if (!outcome) return fail(std::move(outcome.error()));
  return record_transfer(session, relative, fact.size, fact.mtime, sha, *outcome);
}

namespace {

Result<bool> record_done(Session& session, std::string_view relative, std::uint64_t size, std::uint64_t mtime_nanos,
                         std::string_view sha, const UploadDone& done) {
  // Recorded under an empty id the file would stand for nothing in the drive, and a later
  // answer without an id would make it look removed.
  if (done.id.empty()) return fail(SyncError::server(200, "no file id"));
  BaseEntry base{std::string(relative), done.id, std::string(sha), size, static_cast<std::int64_t>(mtime_nanos)};
  if (auto written = session.db.base_upsert(base); !written) return fail(std::move(written.error()));
  mark_placeholder_synced(session, relative, done.id, sha);
  RemoteEntry row{done.id, std::string(relative), size, done.mtime.value_or(seconds_of(mtime_nanos)), std::string(sha)};
  if (auto written = session.db.remote_upsert(row); !written) return fail(std::move(written.error()));
  return true;
}

Result<bool> record_conflict(Session& session, std::string_view relative, const UploadConflict& conflict) {
  Result<void> written =
      conflict.current ? session.db.remote_upsert(*conflict.current) : session.db.remote_delete_path(relative);
  if (!written) return fail(std::move(written.error()));
  return false;
}

}  // namespace

Result<bool> record_transfer(Session& session, std::string_view relative, std::uint64_t size, std::uint64_t mtime_nanos,
                             std::string_view sha, const UploadOutcome& outcome) {
  if (const auto* done = std::get_if<UploadDone>(&outcome)) {
    return record_done(session, relative, size, mtime_nanos, sha, *done);
  }
  if (const auto* conflict = std::get_if<UploadConflict>(&outcome))
    return record_conflict(session, relative, *conflict);
  return false;  // changed while it was read: nothing is written
}

LocalStat recorded_stat(const BaseEntry& base) {
  return {base.size, static_cast<std::uint64_t>(std::max<std::int64_t>(base.lmtime, 0))};
}

void mark_placeholder_synced(Session& session, std::string_view relative, std::string_view id, std::string_view sha) {
  if (!session.on_demand_connected || !session.config.on_demand) return;
  // Marked only while the file is what its base row says, so an edit not synced yet is
  // never marked in sync (freeing the file later would throw the edit away).
  auto base = session.db.base_by_path(relative);
  if (base && *base) {
    if (session.on_demand->mark_in_sync(local_path(session, relative), id, sha, recorded_stat(**base))) return;
  }
  session.identity_retry[std::string(relative)] = IdentityRetry{std::string(id), std::string(sha)};
}

}  // namespace vostal
