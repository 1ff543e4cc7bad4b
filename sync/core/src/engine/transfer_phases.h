// The fetch phase and the send phase of a turn: downloads and uploads on at most four
// worker threads, while the turn's own thread writes progress lines, collects the
// results and counts them in the plan's order. Only that thread touches state.db and
// the report.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/api_client.h"
#include "api/transfers.h"
#include "engine/actions.h"
#include "engine/plan.h"
#include "engine/report.h"
#include "engine/session.h"
#include "ground/error.h"
#include "lib/remote_entry.h"
#include "platform/channel.h"

namespace vostal {

// Workers per phase at most; fewer when there are fewer jobs.
inline constexpr std::size_t max_transfer_workers = 4;

struct FetchJob {
  RemoteEntry row;
  std::string sha;
  const PlanItem* item = nullptr;
  std::filesystem::path download_path;     // ".vostal-tmp/<sha>.part": one per content
  FileSystem* disk = nullptr;              // the Session's
  OnDemandFolder* on_demand = nullptr;     // the session's, for the free-space test
  std::optional<std::int64_t> write_time;  // the drive's time, set on the download as it completes
};

// The item's fields are read where they are: the plan outlives its sends.
struct SendJob {
  const PlanItem* item = nullptr;
  const LocalFact* local = nullptr;
  std::string_view sha;
  std::string_view param;               // the drive content the send expects; empty for a new file
  FileSystem* disk = nullptr;           // the Session's
  OnDemandFolder* on_demand = nullptr;  // the Session's, to bring content that is not on the disk
  Clock* clock = nullptr;               // the Session's
};

// A worker has just taken the job.
struct JobStarted {};

// What a worker tells the turn's thread: the job's index, and Started or the result.
template <class R>
struct JobEvent {
  std::size_t index = 0;
  std::variant<JobStarted, Result<R>> what;
};

using FetchEvent = JobEvent<bool>;
using SendEvent = JobEvent<UploadOutcome>;

// Both share the next-job counter and the stop flag with the phase's other workers.
void fetcher_worker(const std::vector<FetchJob>& jobs, const ApiClient& client, std::atomic<std::uint64_t>& next,
                    std::atomic<bool>& stop, Sender<FetchEvent> events, std::uint64_t count);
void sender_worker(const std::vector<SendJob>& jobs, const ApiClient& client, std::atomic<std::uint64_t>& next,
                   std::atomic<bool>& stop, Sender<SendEvent> events, std::uint64_t count);

// Errors after which no worker takes another job: the rest would fail alike.
bool stops_phase(const SyncError& error);

// The Fetch items, in the plan's order. Gives the error that ends the turn.
Result<void> fetch_phase(Session& session, const std::vector<const PlanItem*>& items, Report& report,
                         const Progress& progress);
// The Send items, in the plan's order. Gives the error that ends the turn.
Result<void> send_phase(Session& session, const std::vector<const PlanItem*>& items, Report& report,
                        const Progress& progress);

}  // namespace vostal
