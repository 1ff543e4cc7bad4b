// fetch_file, place_and_record_download, send_file, record_transfer and mark_placeholder_synced.
#include "engine/one_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "engine/session.h"
#include "engine/session_paths.h"
#include "engine/temp_files.h"
#include "platform/file_times.h"
#include "platform/folder_listing.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// The complete download gets the drive's time (unless it carries it already) and is flushed with
// it, so what is moved into place is whole on the disk even after a power cut. Gives the size and
// time of these very bytes: the rename keeps them, and they are what the base row records.
Result<LocalStat> stamp_download(FileSystem& disk, const fs::path& download, std::int64_t nanos, bool set_time) {
  auto opened = disk.open_regular(download, O_WRONLY);
  if (!opened) return fail(std::move(opened.error()));
  UniqueFd fd = std::move(*opened);
  if (set_time) {
    if (auto set = set_write_time(fd.get(), nanos); !set) return fail(std::move(set.error()));
  }
  if (::fsync(fd.get()) != 0) return fail(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (int err = fd.close(); err != 0) return fail(SyncError::io(err));
  return LocalStat{static_cast<std::uint64_t>(st.st_size), unix_mtime_nanos(st)};
}

// Flushes run on this many threads at once: the disk writes what several wait for together.
constexpr std::size_t flush_threads = 4;

// `body(i)` for every i below `count`, on up to flush_threads threads, this one among them.
template <class Body>
void side_by_side(std::size_t count, const Body& body) {
  const std::size_t threads = std::min(count, flush_threads);
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.push_back(spawn_joinable(run));
  run();
  for (std::thread& helper : helpers) helper.join();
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
  // The drive's time goes on with the content; the flush waits for the placing.
  auto nanos = drive_time_nanos(entry.mtime);
  const DownloadFinish finish{nanos ? std::optional<std::int64_t>(*nanos) : std::nullopt, false};
  auto complete = download_range(session.api, entry.id, *download, sha, entry.size, finish);
  if (!complete) return fail(std::move(complete.error()));
  if (!*complete) return false;
  const std::vector<CompleteDownload> one{
      {std::string(relative), fact, entry, sha, std::move(*download), finish.write_time.has_value()}};
  return std::move(place_and_record_downloads(session, one).front());
}

Result<bool> place_and_record_download(Session& session, std::string_view relative,
                                       const std::optional<LocalFact>& fact, const RemoteEntry& row,
                                       std::string_view sha, const fs::path& download) {
  const std::vector<CompleteDownload> one{{std::string(relative), fact, row, std::string(sha), download, false}};
  return std::move(place_and_record_downloads(session, one).front());
}

std::vector<Result<bool>> place_and_record_downloads(Session& session, const std::vector<CompleteDownload>& downloads) {
  const std::size_t count = downloads.size();
  FileSystem& disk = *session.disk;
  std::vector<Result<bool>> results(count, true);
  // Whether the download is still on its way; each step below takes only those.
  std::vector<char> going(count, 0);
  std::vector<fs::path> destinations(count);
  std::vector<std::int64_t> times(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const CompleteDownload& d = downloads[i];
    destinations[i] = d.fact ? fs::path(d.fact->path) : local_path(session, d.relative);
    if (destinations[i].empty()) {
      results[i] = fail(SyncError::io(EINVAL));
      continue;
    }
    auto nanos = drive_time_nanos(d.row.mtime);
    if (!nanos) {
      results[i] = fail(std::move(nanos.error()));
      continue;
    }
    times[i] = *nanos;
    going[i] = 1;
  }

  // Every content to the disk before any of them takes its name.
  std::vector<Result<LocalStat>> flushed(count, LocalStat{});
  side_by_side(count, [&](std::size_t i) {
    if (going[i]) flushed[i] = stamp_download(disk, downloads[i].download, times[i], !downloads[i].stamped);
  });
  for (std::size_t i = 0; i < count; ++i) {
    if (!going[i] || flushed[i]) continue;
    results[i] = fail(std::move(flushed[i].error()));
    going[i] = 0;
  }

  // The names; each folder that got one is noted for its sync.
  std::vector<fs::path> folders;
  std::vector<std::size_t> folder_of(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!going[i]) continue;
    const CompleteDownload& d = downloads[i];
    const fs::path folder = destinations[i].parent_path();
    going[i] = 0;
    if (auto made = disk.make_folders(folder); !made) {
      results[i] = fail(std::move(made.error()));
      continue;
    }
    // The download stays complete in its folder when the user got there first; the next fetch only checks it.
    if (!local_as_planned(session, d.relative, d.fact)) {
      results[i] = false;
      continue;
    }
    auto moved = move_into_place(disk, d.download, destinations[i], d.fact.has_value());
    if (!moved || !*moved) {
      results[i] = std::move(moved);
      continue;
    }
    auto known = std::find(folders.rbegin(), folders.rend(), folder);
    folder_of[i] = known != folders.rend() ? static_cast<std::size_t>(folders.rend() - known) - 1 : folders.size();
    if (known == folders.rend()) folders.push_back(folder);
    going[i] = 1;
  }

  // Once per folder, however many names it got.
  std::vector<std::optional<SyncError>> unsynced(folders.size());
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (auto synced = disk.sync_folder(folders[f]); !synced) unsynced[f] = std::move(synced.error());
  }

  // The rows, all in one transaction. Each records the fetched bytes as they were flushed, never
  // what the path holds by now: a file the user saved there since the move is a change of theirs,
  // which the next scan must see as one. Recorded as the fetched content, it would look in step
  // for good and go under the next edit from elsewhere.
  std::vector<BaseEntry> rows;
  std::vector<std::size_t> row_of;
  for (std::size_t i = 0; i < count; ++i) {
    if (!going[i]) continue;
    if (const auto& error = unsynced[folder_of[i]]) {
      results[i] = fail(SyncError(*error));
      continue;
    }
    if (!stat_local(disk, destinations[i])) {
      results[i] = fail(SyncError::io_text("the fetched file is not there"));
      continue;
    }
    const CompleteDownload& d = downloads[i];
    const LocalStat& fetched = *flushed[i];
    rows.push_back({d.relative, d.row.id, d.sha, fetched.size, static_cast<std::int64_t>(fetched.mtime)});
    row_of.push_back(i);
  }
  if (auto written = session.db.base_upsert_all(rows); !written) {
    for (std::size_t i : row_of) results[i] = fail(SyncError(written.error()));
    return results;
  }
  for (std::size_t i : row_of)
    mark_placeholder_synced(session, downloads[i].relative, downloads[i].row.id, downloads[i].sha);
  return results;
}

namespace {

// A file whose content is not on the disk has no permission bits underneath, so reading it
// there fails: its content comes through the layer first, as a program's read brings it.
Result<void> bring_content_here(OnDemandFolder& on_demand, const LocalFact& fact) {
  auto placeholder = on_demand.placeholder_state(fact.path);
  if (!placeholder || !placeholder->dehydrated) return {};
  if (auto brought = on_demand.hydrate(fact.path); !brought) {
    return fail(SyncError::io_text("It could not be brought to this computer: " + sync_error_text(brought.error())));
  }
  return {};
}

}  // namespace

Result<UploadOutcome> upload_if_unchanged(FileSystem& disk, OnDemandFolder& on_demand, Clock& clock,
                                          const ApiClient& client, std::string_view relative, const LocalFact& fact,
                                          std::string_view sha, std::string_view base_sha) {
  if (!local_unchanged(disk, fact)) return UploadOutcome{UploadChanged{}};
  if (auto here = bring_content_here(on_demand, fact); !here) return fail(std::move(here.error()));
  if (!local_unchanged(disk, fact)) return UploadOutcome{UploadChanged{}};
  // A file the drive never had goes with a null base: an empty text names no content.
  std::optional<std::string> base;
  if (!base_sha.empty()) base = std::string(base_sha);
  return upload_file(client, relative, fact.path, fact.size, sha, seconds_of(fact.mtime), base, clock);
}

Result<bool> send_file(Session& session, std::string_view relative, const LocalFact& fact, std::string_view sha,
                       std::string_view base_sha) {
  auto outcome = upload_if_unchanged(*session.disk, *session.on_demand, *session.clock, session.api, relative, fact,
                                     sha, base_sha);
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
