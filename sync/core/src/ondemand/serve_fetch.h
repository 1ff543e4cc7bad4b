// Serving a placeholder's data: the fetch callback of the connected sync root, and the
// serving threads that download the files and hand them over piece by piece.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "api/api_client.h"
#include "api/throttle.h"
#include "cloud/cloud_fetch.h"
#include "ground/error.h"
#include "platform/clock.h"
#include "platform/standing_threads.h"

namespace vostal {

// At most this many downloads run at once; the serving threads stay for the next fetch, and each
// keeps its connection to the drive open in the client's pool.
inline constexpr std::uint64_t kMaxRunningFetches = 6;
// Of them, this many run on the thread that raised the fetch (a reader of the mount's, say)
// rather than wake a serving thread for it: a burst of small files read one after another then
// costs no hand-over per file. The rest go to the serving threads, so that stalled downloads
// hold no more of the raising threads than this.
inline constexpr std::uint64_t kMostOnRaisingThreads = 3;
// The body is taken in the steps the down throttle paces.
inline constexpr std::size_t kFetchReadSize = throttle_chunk;
inline constexpr std::size_t kHandOverSize = 1 << 20;
inline constexpr std::int64_t kHandOverBlock = 4096;
// 1 MiB plus one read: the buffer never grows.
inline constexpr std::size_t kFetchBufferSize = kHandOverSize + kFetchReadSize;
// Under a slow download limit the aligned part is handed over this often, so the reader's
// request timer always sees data coming.
inline constexpr Clock::Duration kSlowHandOverEvery = std::chrono::seconds(5);
inline constexpr Clock::Duration kRedehydrateDelay = std::chrono::seconds(3);

// Shared by the sync root's connection and every fetch being served; ends with the last of them,
// and its serving threads once they have nothing left to do.
struct FetchContext : std::enable_shared_from_this<FetchContext> {
  FetchContext(ApiClient client, Clock& time) : api(std::move(client)), clock(&time) {}

  ApiClient api;
  std::mutex running_mutex;
  std::uint64_t running = 0;             // downloads running now, on any thread
  std::uint64_t on_raising_threads = 0;  // of them, those on the thread that raised them
  bool stopped = false;
  std::condition_variable running_changed;
  Clock* clock;  // the hand-over timer and the re-dehydration delay
  // Fetches beyond them wait in line for one.
  StandingThreads serving{kMaxRunningFetches - kMostOnRaisingThreads, kMaxRunningFetches - kMostOnRaisingThreads};
};

// Ends the downloads under way, as failed, and fails every later one: the connection is going,
// and its end must not wait for a stalled drive.
void stop_fetches(FetchContext& context);

// The timers run on the clock of the client's download throttle, which paces the downloads.
std::shared_ptr<FetchContext> make_fetch_context(ApiClient api);

// One FETCH_DATA request, handed from the callback to its serving thread.
struct FetchRequest {
  std::string id;
  std::string sha;
  std::filesystem::path path;
  std::int64_t connection_key = 0;
  std::int64_t transfer_key = 0;
  std::int64_t request_key = 0;
  std::int64_t file_size = 0;
  std::int64_t start = 0;  // the required offset rounded down to 4096
  std::int64_t required_offset = 0;
  std::int64_t required_length = 0;
  std::shared_ptr<FetchContext> context;
};

// The callback registered with the sync root: downloads on the calling thread when it may (see
// kMostOnRaisingThreads), and otherwise returns at once, leaving the work to a serving thread.
// A thread that cannot be started ends the process.
void on_fetch_data(const cloud::FetchCallbackInfo& info);

// What a serving thread does for one request; `waited` when it waited in line for the thread.
void serve_fetch(FetchRequest request, bool waited);

// Hands the buffer's whole 4096-byte multiples (all of it when last) to the layer at
// `offset`, moves the offset on and reports progress.
Result<void> transfer_buffered(const FetchRequest& request, std::int64_t total, std::string& buffer,
                               std::int64_t& offset, bool last);

// One hand-over; no data fails the request.
Result<void> transfer_data(const FetchRequest& request, std::span<const char> data, bool failed, std::int64_t offset);

// The body of a re-dehydration thread: frees a file whose content did not match its sha.
void redehydrate_later(std::filesystem::path path, Clock& clock);

}  // namespace vostal
