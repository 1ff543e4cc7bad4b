// File contents between the disk and the drive: the resumable upload of one
// file and the resumable, checked download of one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/api_client.h"
#include "ground/error.h"
#include "lib/remote_entry.h"
#include "platform/clock.h"

namespace vostal {

// The drive holds the content under `id`; `mtime` is its recorded time when it said.
struct UploadDone {
  std::string id;
  std::optional<double> mtime;

  bool operator==(const UploadDone&) const = default;
};

// The drive's copy changed since the last sync; `current` is its entry when given.
struct UploadConflict {
  std::optional<RemoteEntry> current;

  bool operator==(const UploadConflict&) const = default;
};

// The local file changed while it was being sent.
struct UploadChanged {
  bool operator==(const UploadChanged&) const = default;
};

using UploadOutcome = std::variant<UploadDone, UploadConflict, UploadChanged>;

// The piece size when the drive names none.
inline constexpr std::uint64_t default_piece_size = 16u << 20;
// However large a piece the drive asks for, no more than this is held in memory.
inline constexpr std::uint64_t largest_piece_buffer = 64u << 20;
// 409 and 423 answers worked around in one upload, together.
inline constexpr int upload_retry_limit = 5;
// Piece and finish requests one upload may make: every piece and the finish once for the
// first try and once more for each answer the retry limit works around. A drive that keeps
// asking for bytes past that (taking a byte at a time, say) is not let to go on for ever.
std::uint64_t upload_request_budget(std::uint64_t size, std::uint64_t piece);
// The pause after the drive says the upload is locked (423).
inline constexpr Clock::Duration locked_pause = std::chrono::seconds(2);

// Sends the file at `local` as the content of `relative`. size, sha and mtime
// describe the file as planned; base is the content sha last synced there.
Result<UploadOutcome> upload_file(const ApiClient& client, std::string_view relative,
                                  const std::filesystem::path& local, std::uint64_t size, std::string_view sha,
                                  double mtime, const std::optional<std::string>& base, Clock& clock = system_clock());

// How a complete download is left. `write_time` (Unix nanoseconds), when given, is set on
// the file first. Then it is flushed to the disk, or, for a caller that flushes several
// downloads at once before any of them takes its name, only handed to the disk to write.
struct DownloadFinish {
  std::optional<std::int64_t> write_time;
  bool flush = true;
};

// Fetches drive file `id` into `destination`, resuming from what is there.
// true: it now holds exactly that content; false: the drive no longer has it,
// or what arrived was wrong (the destination is removed then).
Result<bool> download_range(const ApiClient& client, std::string_view id, const std::filesystem::path& destination,
                            std::string_view sha, std::uint64_t size, const DownloadFinish& finish = {});

}  // namespace vostal
