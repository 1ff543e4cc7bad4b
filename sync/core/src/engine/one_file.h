// Bringing one drive file here and sending one local file to the drive, with the state database
// and the placeholder identity kept in step with each finished transfer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/transfers.h"
#include "ground/error.h"
#include "lib/remote_entry.h"
#include "lib/state_db.h"
#include "scan/local_scan.h"

namespace vostal {

class OnDemandFolder;

struct Session;

// Where a download of that content is written: one path per content, shared by every path holding
// it. Refused for anything but a content hash (download_part_path).
Result<std::filesystem::path> download_path(const Session& session, std::string_view sha);

// Each gives false when nothing was done now and nothing was lost: the local side is no longer
// what the plan saw, or the drive no longer has what the plan saw. The caller tries again next pass.
Result<bool> fetch_file(Session& session, std::string_view relative, const std::optional<LocalFact>& fact);

// Puts a complete download into place and records it: drive time set and flushed, the local side
// checked again, moved to the path (over the file the plan saw, never over one that appeared since),
// base row with the size and time of the fetched bytes themselves.
Result<bool> place_and_record_download(Session& session, std::string_view relative,
                                       const std::optional<LocalFact>& fact, const RemoteEntry& row,
                                       std::string_view sha, const std::filesystem::path& download);

// A complete, checked download waiting to take its name.
struct CompleteDownload {
  std::string relative;
  std::optional<LocalFact> fact;  // the local side as the plan saw it
  RemoteEntry row;
  std::string sha;
  std::filesystem::path download;
  bool stamped = false;  // the download already carries the drive's time
};

// place_and_record_download for several downloads at once, each with its own answer, in
// their order. Each step is taken for all of them before the next: every content reaches
// the disk (flushed side by side), then each takes its name, then each folder that got
// one is synced once, then the base rows are written in one transaction. So a file has
// its content on the disk before its name, and its row only once the name is on the disk.
std::vector<Result<bool>> place_and_record_downloads(Session& session, const std::vector<CompleteDownload>& downloads);

// `base_sha` is the content the drive held there at the last sync; empty for a file it never had.
Result<bool> send_file(Session& session, std::string_view relative, const LocalFact& fact, std::string_view sha,
                       std::string_view base_sha);

// Uploads the file when it still is what the fact says; UploadChanged without a request when it
// is not. A file whose content is not on the disk has it brought through `on_demand` first.
// Pauses the drive asks for run on `clock`. Safe from a worker thread: it touches no state
// database.
Result<UploadOutcome> upload_if_unchanged(FileSystem& disk, OnDemandFolder& on_demand, Clock& clock,
                                          const ApiClient& client, std::string_view relative, const LocalFact& fact,
                                          std::string_view sha, std::string_view base_sha);

// Records what an upload's answer means for the base and the drive listing.
Result<bool> record_transfer(Session& session, std::string_view relative, std::uint64_t size, std::uint64_t mtime_nanos,
                             std::string_view sha, const UploadOutcome& outcome);

// The size and last-write time a base row records for the local file (a time before 1970 as 0).
LocalStat recorded_stat(const BaseEntry& base);

// With files on demand active, marks the file as a placeholder in sync with that id and sha; when
// that fails it is kept in the Session's identity_retry for the end of the turn. Never fails.
void mark_placeholder_synced(Session& session, std::string_view relative, std::string_view id, std::string_view sha);

}  // namespace vostal
