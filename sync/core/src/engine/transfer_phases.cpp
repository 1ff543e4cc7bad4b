// The fetch and send phases: preparation and counting on the turn's thread, the
// transfers themselves on a small group of workers that share one drive client.
#include "engine/transfer_phases.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "engine/actions.h"
#include "engine/one_file.h"
#include "engine/session_paths.h"
#include "engine/temp_files.h"
#include "lib/shown_texts.h"
#include "platform/file_times.h"
#include "platform/threads.h"
#include "scan/local_scan.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

template <class R>
using Slots = std::vector<std::optional<Result<R>>>;

template <class Job, class R>
using WorkerBody = void (*)(const std::vector<Job>&, const ApiClient&, std::atomic<std::uint64_t>&, std::atomic<bool>&,
                            Sender<JobEvent<R>>, std::uint64_t);

// Starts the workers, hands every "started" and every result to the caller as it comes,
// then waits for every worker to end. Runs on the turn's thread.
template <class Job, class R>
void run_workers(const std::vector<Job>& jobs, const ApiClient& session_api, WorkerBody<Job, R> body,
                 const std::function<void(std::size_t)>& started,
                 const std::function<void(std::size_t, Result<R>)>& finished) {
  if (jobs.empty()) return;
  const ApiClient client = clone_api(session_api);
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> stop{false};
  auto channel = make_channel<JobEvent<R>>();
  Sender<JobEvent<R>> own_end = std::move(channel.first);
  Receiver<JobEvent<R>> events = std::move(channel.second);

  auto hand_on = [&](JobEvent<R>& event) {
    if (std::holds_alternative<JobStarted>(event.what)) {
      started(event.index);
    } else {
      finished(event.index, std::move(std::get<Result<R>>(event.what)));
    }
  };
  const std::size_t count = std::min(jobs.size(), max_transfer_workers);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers.push_back(spawn_joinable([body, &jobs, &client, &next, &stop, sender = own_end]() mutable {
      body(jobs, client, next, stop, std::move(sender), static_cast<std::uint64_t>(jobs.size()));
    }));
    // What the workers already started is told before the next is spawned: on a busy
    // machine spawning them all can take longer than the first transfer takes to begin.
    for (auto ready = events.try_recv(); ready.value; ready = events.try_recv()) hand_on(*ready.value);
  }
  own_end = Sender<JobEvent<R>>();  // the channel closes when the last worker is done

  while (auto event = events.recv()) hand_on(*event);
  for (std::thread& worker : workers) worker.join();
}

// Takes the next job index, or none when the jobs are used up or the phase stopped.
std::optional<std::uint64_t> take_job(std::atomic<std::uint64_t>& next, const std::atomic<bool>& stop,
                                      std::uint64_t count) {
  if (stop.load()) return std::nullopt;
  const std::uint64_t i = next.fetch_add(1);
  if (i >= count) return std::nullopt;
  return i;
}

template <class R>
void note_stop(const Result<R>& result, std::atomic<bool>& stop) {
  if (!result && stops_phase(result.error())) stop.store(true);
}

// Keeps the first error that ends the turn; later ones are dropped.
void keep_first(std::optional<SyncError>& kept, Result<void> settled) {
  if (!settled && !kept) kept = std::move(settled.error());
}

struct FetchPrepared {
  std::vector<FetchJob> jobs;
  std::vector<const PlanItem*> duplicates;
};

// A finished transfer in the report: a problem, one more done, or the path again next turn.
Result<void> count_transfer(std::string_view path, Result<bool> result, std::uint64_t& done, Report& report) {
  if (!result) return record_problem(path, std::move(result.error()), report);
  if (*result) {
    ++done;
  } else {
    report.again = true;
  }
  return {};
}

// One Fetch item before any download: still wanted, not placed as a placeholder, and
// its content not already being downloaded.
Result<void> prepare_fetch(Session& session, const PlanItem& item, Report& report, FetchPrepared& prepared,
                           std::unordered_set<std::string>& shas) {
  auto row = session.db.remote_by_path(item.path);
  if (!row) return fail(std::move(row.error()));
  if (!*row || !(*row)->sha) {
    report.again = true;
    return {};
  }
  const std::string sha = *(*row)->sha;
  auto download = download_path(session, sha);
  if (!download) return record_problem(item.path, std::move(download.error()), report);
  if (!local_as_planned(session, item.path, item.local)) {
    report.again = true;
    return {};
  }
  auto placed = session.on_demand->place(session, item.path, item.local, **row, sha);
  if (!placed) return record_problem(item.path, std::move(placed.error()), report);
  switch (*placed) {
    case PlaceAnswer::Placed:
      ++report.placed;
      return {};
    case PlaceAnswer::LocalChanged:
      report.again = true;
      return {};
    case PlaceAnswer::DownloadNeeded:
      break;
  }
  if (shas.insert(sha).second) {
    // A drive time no file can hold fails the path when it is placed, as it would unfetched.
    auto nanos = drive_time_nanos((*row)->mtime);
    prepared.jobs.push_back({**row, sha, &item, std::move(*download), session.disk, session.on_demand.get(),
                             nanos ? std::optional<std::int64_t>(*nanos) : std::nullopt});
  } else {
    prepared.duplicates.push_back(&item);
  }
  return {};
}

// Finished downloads are put into place this many at a time: their contents are flushed
// together, each folder is synced once for all its names, their rows go in one transaction.
constexpr std::size_t fetch_batch = 64;

// The fetch phase's results in the plan's order: each download that finished, once every
// job before it has, joins the batch; a full batch is put into place and counted while the
// workers go on.
class FetchCounter {
 public:
  FetchCounter(Session& session, const std::vector<FetchJob>& jobs, Report& report)
      : session_(session), jobs_(jobs), report_(report), slots_(jobs.size()) {}

  void finished(std::size_t index, Result<bool> result) {
    slots_[index] = std::move(result);
    while (next_ < slots_.size() && slots_[next_]) batch_.push_back(next_++);
    if (batch_.size() >= fetch_batch) place_batch();
  }

  // After the workers: the rest, past the jobs no worker took (the phase stopped first).
  // Gives the first error that ends the turn.
  std::optional<SyncError> finish() {
    for (; next_ < slots_.size(); ++next_) {
      if (slots_[next_]) batch_.push_back(next_);
    }
    place_batch();
    return std::move(ending_);
  }

 private:
  void place_batch() {
    std::vector<CompleteDownload> complete;
    for (std::size_t i : batch_) {
      const Result<bool>& result = *slots_[i];
      if (!result || !*result) continue;
      const FetchJob& job = jobs_[i];
      complete.push_back(
          {job.item->path, job.item->local, job.row, job.sha, job.download_path, job.write_time.has_value()});
    }
    std::vector<Result<bool>> placed = place_and_record_downloads(session_, complete);
    std::size_t next_placed = 0;
    for (std::size_t i : batch_) {
      Result<bool>& result = *slots_[i];
      if (result && *result) result = std::move(placed[next_placed++]);
      keep_first(ending_, count_fetch(jobs_[i], std::move(result)));
      slots_[i].reset();
    }
    batch_.clear();
  }

  Result<void> count_fetch(const FetchJob& job, Result<bool> result) {
    return count_transfer(job.item->path, std::move(result), report_.fetched, report_);
  }

  Session& session_;
  const std::vector<FetchJob>& jobs_;
  Report& report_;
  Slots<bool> slots_;
  std::size_t next_ = 0;  // the first job not yet in a batch
  std::vector<std::size_t> batch_;
  std::optional<SyncError> ending_;
};

Result<void> count_send(Session& session, const SendJob& job, Result<UploadOutcome> result, Report& report) {
  if (!result) return record_problem(job.item->path, std::move(result.error()), report);
  auto sent = record_transfer(session, job.item->path, job.local->size, job.local->mtime, job.sha, *result);
  return count_transfer(job.item->path, std::move(sent), report.sent, report);
}

}  // namespace

bool stops_phase(const SyncError& error) {
  switch (error.kind) {
    case ErrorKind::Offline:
    case ErrorKind::SignedOut:
    case ErrorKind::Full:
    case ErrorKind::Message:
      return true;
    case ErrorKind::Server:
    case ErrorKind::Io:
    case ErrorKind::Db:
      return false;
  }
  return false;
}

void fetcher_worker(const std::vector<FetchJob>& jobs, const ApiClient& client, std::atomic<std::uint64_t>& next,
                    std::atomic<bool>& stop, Sender<FetchEvent> events, std::uint64_t count) {
  while (auto i = take_job(next, stop, count)) {
    const FetchJob& job = jobs[*i];
    events.send({*i, JobStarted{}});
    Result<void> room = check_download_room(*job.disk, *job.on_demand, job.download_path, job.row.size);
    // Flushed with the others of its batch when it is put into place.
    const DownloadFinish finish{job.write_time, false};
    Result<bool> result = room ? download_range(client, job.row.id, job.download_path, job.sha, job.row.size, finish)
                               : Result<bool>(std::unexpected(std::move(room.error())));
    note_stop(result, stop);
    events.send({*i, std::move(result)});
  }
}

void sender_worker(const std::vector<SendJob>& jobs, const ApiClient& client, std::atomic<std::uint64_t>& next,
                   std::atomic<bool>& stop, Sender<SendEvent> events, std::uint64_t count) {
  while (auto i = take_job(next, stop, count)) {
    const SendJob& job = jobs[*i];
    events.send({*i, JobStarted{}});
    Result<UploadOutcome> result = upload_if_unchanged(*job.disk, *job.on_demand, *job.clock, client, job.item->path,
                                                       *job.local, job.sha, job.param);
    note_stop(result, stop);
    events.send({*i, std::move(result)});
  }
}

Result<void> fetch_phase(Session& session, const std::vector<const PlanItem*>& items, Report& report,
                         const Progress& progress) {
  FetchPrepared prepared;
  std::unordered_set<std::string> shas;
  for (const PlanItem* item : items) {
    if (auto ok = prepare_fetch(session, *item, report, prepared, shas); !ok) return ok;
  }

  FetchCounter counter(session, prepared.jobs, report);
  run_workers<FetchJob, bool>(
      prepared.jobs, session.api, &fetcher_worker,
      [&](std::size_t i) { progress(std::string(shown::fetching) + prepared.jobs[i].item->path); },
      [&](std::size_t i, Result<bool> result) { counter.finished(i, std::move(result)); });
  if (auto ending = counter.finish()) return fail(std::move(*ending));

  for (const PlanItem* duplicate : prepared.duplicates) {
    if (auto ok = apply_item(session, *duplicate, report, progress); !ok) return ok;
  }
  return {};
}

Result<void> send_phase(Session& session, const std::vector<const PlanItem*>& items, Report& report,
                        const Progress& progress) {
  std::vector<SendJob> jobs;
  jobs.reserve(items.size());
  for (const PlanItem* item : items) {
    if (!item->local || !item->sha) continue;
    const std::string_view param = item->param ? std::string_view(*item->param) : std::string_view();
    jobs.push_back({item, &*item->local, *item->sha, param, session.disk, session.on_demand.get(), session.clock});
  }

  Slots<UploadOutcome> slots(jobs.size());
  run_workers<SendJob, UploadOutcome>(
      jobs, session.api, &sender_worker,
      [&](std::size_t i) { progress(std::string(shown::sending) + jobs[i].item->path); },
      [&](std::size_t i, Result<UploadOutcome> result) { slots[i] = std::move(result); });

  std::optional<SyncError> ending;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    keep_first(ending, count_send(session, jobs[i], std::move(*slots[i]), report));
  }
  if (ending) return fail(std::move(*ending));
  return {};
}

}  // namespace vostal
