// The fetch cycle: connections, requests, the dispatcher threads, transfers and the timer.
// Callbacks run on standing threads, never on one started for the fetch; a reader either
// waits for its request on its own thread or is told its outcome when the request ends.
#include "cloud/cloud_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cloud/cloud_layer.h"
#include "cloud/crash_points.h"
#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_mode.h"
#include "cloud/record_store.h"
#include "cloud/sync_root_registry.h"
#include "ground/path_text.h"
#include "platform/standing_threads.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBlock = 4096;

struct Connection {
  ConnectionKey key = 0;
  // Where the root's files are reached: the registered folder, or its files underneath a mount.
  fs::path root;
  FetchCallback callback;
  void* context = nullptr;
  CallbackRuns runs = CallbackRuns::OnLayerThread;
  int callbacks_running = 0;
};

enum class RequestState { Pending, Served, Failed };

struct Request {
  std::int64_t transfer_key = 0;
  std::int64_t request_key = 0;
  std::shared_ptr<Connection> connection;
  fs::path path;
  dev_t dev = 0;
  // The file as it was when the fetch was raised; data goes only into that very file.
  FileFingerprint snapshot;
  // The file's row of the layer's facts as the raising read it, for the first piece's write.
  CarriedRow row;
  std::uint64_t file_size = 0;
  std::uint64_t required_offset = 0;
  std::uint64_t required_length = 0;
  RequestState state = RequestState::Pending;
  SyncError error;
  Clock::Instant last_data;
  // A reader that waits on another request's download of the same file rather than start
  // one of its own: the transfer key of that request, 0 for a request that has its callback.
  std::int64_t lead = 0;
  // The download has handed over the file's last piece.
  bool finished = false;
  // The provider holds the request in line until its download has room; no timer runs.
  bool waiting = false;
  // A reader that does not wait on a thread: told the outcome once the request ends.
  FetchDone done;
};

// A file by its device and inode.
using FileKey = std::pair<dev_t, std::uint64_t>;
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.second) ^ (std::hash<dev_t>{}(key.first) * 0x9e3779b97f4a7c15ULL);
  }
};
FileKey file_key(const Request& r) { return {r.dev, r.snapshot.inode}; }

using Requests = std::map<std::int64_t, std::shared_ptr<Request>>;

struct Hub {
  std::mutex mu;
  std::condition_variable changed;
  std::map<ConnectionKey, std::shared_ptr<Connection>> connections;
  // By transfer key. Served requests stay until they are idle for the timeout, since the
  // provider may go on handing over the rest of the file.
  Requests requests;
  // The same requests by their file: a burst of fetches of many files keeps many served
  // requests, and what concerns one file must not go through all of them.
  std::unordered_map<FileKey, std::vector<std::shared_ptr<Request>>, FileKeyHash> by_file;
  // No timer runs out before this instant of `quiet_clock`, with `quiet_timeout`: checks
  // made in passing need not go through every request until then.
  std::optional<Clock::Instant> quiet_until;
  const Clock* quiet_clock = nullptr;
  Clock::Duration quiet_timeout{};
  std::int64_t next_key = 1;
  // Outcomes for readers that do not wait on a thread, told once the lock is let go.
  std::vector<std::pair<FetchDone, Result<void>>> told;
  std::size_t told_later = 0;  // open requests of such readers
  // Wakes the timer of such readers when the first of them comes.
  std::condition_variable timer_wanted;
  bool timer_idle = false;  // the timer sleeps until woken
  pid_t timer_in = 0;       // the process whose timer thread runs (a child made by fork has none)
};

Hub& hub() {
  static Hub* h = new Hub;  // dispatcher threads may still finish after static destruction
  return *h;
}

// Callbacks run here. A provider's callback returns at once, so a few threads serve every
// fetch, and no more than 4 stay waiting for the next. The line has no cap on the threads that
// run: a callback may block until other fetches' callbacks have run (a provider that waits for a
// batch, or for its own room), and one waiting in line behind it would never start. Each that
// blocks takes a thread of its own until it returns.
StandingThreads& callback_threads() {
  static auto* threads = new StandingThreads(std::numeric_limits<std::size_t>::max(), 4);
  return *threads;
}

thread_local ConnectionKey t_running_callback = 0;

SyncError not_running() { return SyncError::io_text("the cloud provider is not running"); }
SyncError not_pending() { return SyncError::io_text("the transfer is not pending"); }

// Holds hub().mu. A reader that waits on no thread is told once the lock is let go.
void tell(Hub& h, Request& r, Result<void> outcome) {
  if (!r.done) return;
  h.told.emplace_back(std::exchange(r.done, nullptr), std::move(outcome));
  --h.told_later;
}

// Holds hub().mu. A timer (re)starts at `now`: checks in passing must look again by then.
void note_timer(Hub& h, Clock::Instant now) {
  const Clock::Instant deadline = now + fetch_timeout();
  if (h.quiet_until && deadline < *h.quiet_until) h.quiet_until = deadline;
}

// Holds hub().mu.
void add_request(Hub& h, const std::shared_ptr<Request>& r, Clock::Instant now) {
  h.requests[r->transfer_key] = r;
  h.by_file[file_key(*r)].push_back(r);
  note_timer(h, now);
}

// Holds hub().mu. The requests of the same file as `r`, itself among them.
std::vector<std::shared_ptr<Request>> of_file(const Hub& h, const Request& r) {
  auto it = h.by_file.find(file_key(r));
  return it == h.by_file.end() ? std::vector<std::shared_ptr<Request>>{} : it->second;
}

// Holds hub().mu. Takes the request out; the next one.
Requests::iterator forget_request(Hub& h, Requests::iterator it) {
  const std::shared_ptr<Request>& r = it->second;
  if (auto same = h.by_file.find(file_key(*r)); same != h.by_file.end()) {
    std::erase(same->second, r);
    if (same->second.empty()) h.by_file.erase(same);
  }
  return h.requests.erase(it);
}

void forget_request(Hub& h, std::int64_t transfer_key) {
  if (auto it = h.requests.find(transfer_key); it != h.requests.end()) forget_request(h, it);
}

// Holds hub().mu.
void fail_request(Hub& h, Request& r, SyncError e) {
  if (r.state != RequestState::Pending) return;
  r.state = RequestState::Failed;
  r.error = std::move(e);
  tell(h, r, fail(r.error));
}

// Holds hub().mu.
void serve_request(Hub& h, Request& r) {
  r.state = RequestState::Served;
  tell(h, r, {});
}

// Holds hub().mu, and again after: tells the readers whose requests ended meanwhile, with the
// lock let go, since telling answers a program.
void tell_outcomes(Hub& h, std::unique_lock<std::mutex>& lock) {
  while (!h.told.empty()) {
    auto told = std::move(h.told);
    h.told.clear();
    lock.unlock();
    for (auto& [done, outcome] : told) done(std::move(outcome));
    lock.lock();
  }
}

// Holds hub().mu. A request whose download, its own or the one it waits on, is held in line
// behind others: its timer stands still, since nothing has stalled.
bool waits_for_room(const Hub& h, const Request& r) {
  if (r.waiting) return true;
  if (r.lead == 0) return false;
  auto lead = h.requests.find(r.lead);
  return lead != h.requests.end() && lead->second->waiting;
}

// Holds hub().mu. The download of `lead` goes on: its timer and those of the readers waiting on
// it count from now.
void restart_timers(Hub& h, Request& lead, Clock::Instant now) {
  lead.waiting = false;
  for (const auto& r : of_file(h, lead)) {
    if (r.get() == &lead || r->lead == lead.transfer_key) r->last_data = now;
  }
  note_timer(h, now);
}

// Holds hub().mu. Fails the requests that received no data in time and lets go of those idle
// as long; in passing (`always` false) only once a timer may have run out.
int expire_locked(Hub& h, const Clock& clock, bool always = true) {
  const Clock::Instant now = clock.now();
  const Clock::Duration timeout = fetch_timeout();
  const bool same_terms = h.quiet_clock == &clock && h.quiet_timeout == timeout;
  if (!always && same_terms && (!h.quiet_until || now < *h.quiet_until)) return 0;
  int failed = 0;
  std::optional<Clock::Instant> next;
  for (auto it = h.requests.begin(); it != h.requests.end();) {
    Request& r = *it->second;
    if (waits_for_room(h, r)) {
      ++it;
      continue;
    }
    if (now - r.last_data < timeout) {
      if (!next || r.last_data + timeout < *next) next = r.last_data + timeout;
      ++it;
      continue;
    }
    if (r.state == RequestState::Pending) {
      fail_request(h, r, SyncError::io_text("the file's content did not arrive in time"));
      ++failed;
    }
    it = forget_request(h, it);
  }
  // A timer that starts later runs out later: note_timer brings the instant forward for it.
  h.quiet_until = next ? next : std::optional<Clock::Instant>(now + timeout);
  h.quiet_clock = &clock;
  h.quiet_timeout = timeout;
  if (failed) h.changed.notify_all();
  return failed;
}

std::shared_ptr<Connection> connection_holding(Hub& h, const fs::path& path) {
  for (auto& [key, c] : h.connections) {
    if (path_lies_in(path, c->root)) return c;
  }
  return nullptr;
}

Result<std::string> pread_exact(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string out(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  out.resize(done);
  return out;
}

Result<void> pwrite_all(int fd, const char* data, std::uint64_t length, std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The time a fetch keeps on the file: its own, but for a file that holds no content yet whose
// time a step of the layer moved before a kill (the holes punched while freeing it): the one it
// was marked in sync with. A file that holds any data keeps its time, which may be a program's.
timespec kept_time(const struct stat& st, const PlaceholderRecord& record) {
  const FileFingerprint& marked = record.fingerprint;
  if (has_no_bits(st) && record.in_sync_mark && record.on_disk.empty() &&
      marked.size == static_cast<std::uint64_t>(st.st_size) && marked.inode == static_cast<std::uint64_t>(st.st_ino))
    return {static_cast<time_t>(marked.mtime_sec), static_cast<long>(marked.mtime_nsec)};
  return st.st_mtim;
}

SyncError file_changed_while_fetched() { return SyncError::io_text("the file changed while its content was fetched"); }

// Writes a piece into the parts that are not on the disk yet, keeping the file's time.
Result<PlaceholderRecord> write_piece(const Request& req, std::uint64_t offset, std::span<const char> data) {
  auto lock = lock_record_of(req.dev, static_cast<ino_t>(req.snapshot.inode));
  (void)carry_row(req.row);
  struct stat asked {};
  asked.st_dev = req.dev;
  asked.st_ino = static_cast<ino_t>(req.snapshot.inode);
  UniqueFd fd(open_to_fill(req.path.string(), asked));
  if (fd.get() < 0 && errno == ESTALE) return fail(file_changed_while_fetched());
  if (fd.get() < 0) return fail(last_os_error());
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (st.st_dev != req.dev || fingerprint_of(st) != req.snapshot) return fail(file_changed_while_fetched());
  auto record = read_record(fd.get(), st);
  if (!record) return fail(record.error());
  if (!*record) return fail(SyncError::io_text("the file is not a placeholder"));
  // Whatever lies in a part the record calls missing is written over: a piece of ours that a
  // kill cut off before its record, or, in a file a program forced open while vostal was
  // stopped, bytes written where the drive's were missing, which nobody could have read. The
  // file keeps its size: a file cut shorter than the drive's gets only what it still holds.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  for (const ByteRange& gap : (*record)->missing(offset, data.size())) {
    if (gap.offset >= size) break;
    const std::uint64_t length = std::min(gap.length, size - gap.offset);
    if (auto w = pwrite_all(fd.get(), data.data() + (gap.offset - offset), length, gap.offset); !w)
      return fail(w.error());
  }
  crash_point("piece.written");
  const timespec times[2] = {{0, UTIME_OMIT}, kept_time(st, **record)};
  if (futimens(fd.get(), times) != 0) return fail(last_os_error());
  crash_point("piece.timed");
  (*record)->add_on_disk(offset, data.size());
  struct stat written {};
  if (fstat(fd.get(), &written) != 0) return fail(last_os_error());
  if (auto w = write_record(fd.get(), written, **record); !w) return fail(w.error());
  return std::move(**record);
}

Result<void> check_piece(const Request& r, const TransferPiece& piece) {
  const std::int64_t length = static_cast<std::int64_t>(piece.data.size());
  const std::int64_t size = static_cast<std::int64_t>(r.file_size);
  if (piece.offset < 0 || length <= 0 || piece.offset > size || length > size - piece.offset)
    return fail(SyncError::io_text("the piece lies outside the file"));
  const bool ends_file = piece.offset + length == size;
  if (piece.offset % kBlock != 0 || (length % kBlock != 0 && !ends_file))
    return fail(SyncError::io_text("the piece is not aligned to 4096 bytes"));
  return {};
}

// Holds hub().mu. The request with this transfer key, when it belongs to a live connection.
std::shared_ptr<Request> find_request(Hub& h, ConnectionKey connection_key, std::int64_t transfer_key) {
  auto it = h.requests.find(transfer_key);
  if (it == h.requests.end() || it->second->connection->key != connection_key ||
      !h.connections.contains(connection_key))
    return nullptr;
  return it->second;
}

bool same_file(const Request& a, const Request& b) { return a.dev == b.dev && a.snapshot.inode == b.snapshot.inode; }

// Holds hub().mu. A download of the same file, still going, that will reach the range: a
// second reader waits for it instead of downloading the file once more.
std::shared_ptr<Request> download_to_join(Hub& h, const Request& wanted) {
  for (const auto& r : of_file(h, wanted)) {
    if (r->lead != 0 || r->finished || r->state == RequestState::Failed) continue;
    if (!same_file(*r, wanted) || r->snapshot != wanted.snapshot || r->connection != wanted.connection) continue;
    if (r->required_offset / kBlock * kBlock <= wanted.required_offset) return r;
  }
  return nullptr;
}

// Holds hub().mu. The lead request failed: so do the readers that wait on its download.
void fail_riders(Hub& h, const Request& lead, const SyncError& e) {
  for (const auto& r : of_file(h, lead)) {
    if (r->lead != lead.transfer_key) continue;
    fail_request(h, *r, e);
    forget_request(h, r->transfer_key);
  }
}

// Holds hub().mu. The callback of this request threw: the provider will hand nothing over for it,
// so its readers fail now, told why, rather than wait for the timer.
void fail_thrown(Hub& h, ConnectionKey connection_key, std::int64_t transfer_key, const std::string& why) {
  auto req = find_request(h, connection_key, transfer_key);
  if (!req || req->state != RequestState::Pending) return;
  const SyncError failure = SyncError::io_text("the cloud provider failed: " + why);
  fail_request(h, *req, failure);
  fail_riders(h, *req, failure);
  forget_request(h, req->transfer_key);
}

// Runs the connection's callback, counted in callbacks_running from before the call. A callback
// that throws fails its own fetch, never the thread that ran it.
void run_callback(Hub& h, const std::shared_ptr<Connection>& connection, const FetchCallbackInfo& info) {
  t_running_callback = connection->key;
  std::optional<std::string> thrown;
  try {
    connection->callback(info);
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "an unknown exception";
  }
  t_running_callback = 0;
  std::unique_lock lock(h.mu);
  if (thrown) fail_thrown(h, connection->key, info.transfer_key, *thrown);
  --connection->callbacks_running;
  h.changed.notify_all();
  tell_outcomes(h, lock);
}

// A callback the raising thread runs once it lets go of hub().mu.
struct CallbackHere {
  std::shared_ptr<Connection> connection;
  FetchCallbackInfo info;
};

// Holds hub().mu. Starts the callback on a standing thread, or leaves it to the raising thread.
void start_callback(Hub& h, const std::shared_ptr<Connection>& connection, FetchCallbackInfo info,
                    std::optional<CallbackHere>& here) {
  ++connection->callbacks_running;
  if (connection->runs == CallbackRuns::OnRaisingThread) {
    here = CallbackHere{connection, std::move(info)};
    return;
  }
  callback_threads().run([&h, connection, info = std::move(info)] { run_callback(h, connection, info); });
}

Result<void> wait_for_request(Hub& h, std::unique_lock<std::mutex>& lock, Request& req, Clock& clock) {
  while (req.state == RequestState::Pending) {
    if (waits_for_room(h, req)) {
      h.changed.wait_for(lock, std::chrono::seconds(1));
      continue;
    }
    const Clock::Instant now = clock.now();
    const Clock::Instant deadline = req.last_data + fetch_timeout();
    if (now >= deadline) {
      expire_locked(h, clock);
      tell_outcomes(h, lock);
      continue;
    }
    h.changed.wait_for(lock, std::min<Clock::Duration>(deadline - now, std::chrono::seconds(1)));
  }
  if (req.state == RequestState::Failed) return fail(req.error);
  return {};
}

// The size of the drive's file a placeholder stands for: the one it was marked in sync with.
std::uint64_t drive_size_of(const PlaceholderRecord& record, std::uint64_t size) {
  return record.in_sync_mark ? record.fingerprint.size : size;
}

// What programs changed while the layer was not there to see it (vostal stopped, or its folder
// not served yet) is kept in the file's record before anything is fetched for it:
// - a placeholder whose content was missing, changed since its facts were kept, as read_record
//   settles it: only its holes are missing, and past the drive's file all is the program's;
// - a file a program can read, grown past the drive's file (an append to a whole file): the
//   part it added is the file's content now, and is sent as such.
// The missing parts within the drive's file are still the drive's to fill.
// With the records' lock held; gives the record as it now stands.
Result<std::optional<PlaceholderRecord>> settle_what_programs_changed(const fs::path& path, const struct stat& st,
                                                                      bool& wrote) {
  auto read = read_record_as_found(path, st);
  if (!read) return fail(read.error());
  if (!read->record) return std::nullopt;
  PlaceholderRecord& record = *read->record;
  if (!S_ISREG(st.st_mode)) return std::move(read->record);
  const bool unreadable = has_no_bits(st);
  if (!read->settled) {
    if (unreadable) return std::move(read->record);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t drives = drive_size_of(record, size);
    if (drives >= size || record.covers(drives, size - drives)) return std::move(read->record);
    record.add_on_disk(drives, size - drives);
  }
  UniqueFd fd(open_for_layer(path.string(), (unreadable ? O_WRONLY : O_RDONLY) | O_NONBLOCK));
  if (!fd) return fail(last_os_error());
  wrote = true;
  if (auto written = write_record(fd.get(), record); !written) return fail(written.error());
  return std::move(read->record);
}

// The part of a file that a fetch must bring to the disk, and the file it goes into.
struct Wanted {
  fs::path full;
  struct stat st {};
  PlaceholderRecord record;
  CarriedRow row;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// What of [offset, offset + length) is not on the disk (a negative length: to the end);
// nothing when all of it is there or the file is no placeholder.
Result<std::optional<Wanted>> wanted_part(const fs::path& path, std::uint64_t offset, std::int64_t length) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return fail(SyncError::io(ec.value()));
  // The status and the record of the very file the name leads to now, held without access:
  // reading them needs no open, and what is kept of it changes only under its own lock.
  UniqueFd held(open(full.c_str(), O_PATH | O_CLOEXEC));
  if (!held) return fail(last_os_error());
  struct stat st {};
  if (fstat(held.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::optional<Wanted>{};
  Result<std::optional<PlaceholderRecord>> record;
  bool wrote = false;
  CarriedRow row;
  {
    auto lock = lock_record_of(st.st_dev, st.st_ino);
    // Read again under the hold: the record is read with the very status it was kept with.
    if (fstat(held.get(), &st) != 0) return fail(last_os_error());
    record = settle_what_programs_changed("/proc/self/fd/" + std::to_string(held.get()), st, wrote);
    if (record && *record && !wrote) row = row_to_carry(st);
  }
  if (!record) return fail(record.error());
  if (!*record) return std::optional<Wanted>{};
  // A record settled just now was written to the file, which changed its status.
  if (wrote && fstat(held.get(), &st) != 0) return fail(last_os_error());
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (offset >= size) return std::optional<Wanted>{};
  std::uint64_t wanted = length < 0 || static_cast<std::uint64_t>(length) > size - offset
                             ? size - offset
                             : static_cast<std::uint64_t>(length);
  if ((*record)->covers(offset, wanted)) return std::optional<Wanted>{};
  // Past the drive's file there is nothing to fetch: what lies there a program added.
  const std::uint64_t drives = drive_size_of(**record, size);
  if (offset >= drives) return fail(SyncError::io_text("the file's content past the drive's file is not on the disk"));
  wanted = std::min(wanted, drives - offset);
  return std::optional<Wanted>(Wanted{full, st, std::move(**record), std::move(row), offset, wanted});
}

// Holds hub().mu. Raises the request for the part: a reader of a file whose download is under
// way waits on that download, any other starts the connection's callback.
Result<std::shared_ptr<Request>> raise_request(Hub& h, const Wanted& w, Clock& clock,
                                               std::optional<CallbackHere>& here) {
  expire_locked(h, clock, false);
  auto connection = connection_holding(h, w.full);
  if (!connection) return fail(not_running());
  auto req = std::make_shared<Request>();
  req->transfer_key = h.next_key++;
  req->request_key = h.next_key++;
  req->connection = connection;
  req->path = w.full;
  req->dev = w.st.st_dev;
  req->snapshot = fingerprint_of(w.st);
  req->row = w.row;
  // The drive's file, which the provider checks the download against; a file a program cut
  // shorter meanwhile takes only its own part of it.
  req->file_size = drive_size_of(w.record, static_cast<std::uint64_t>(w.st.st_size));
  req->required_offset = w.offset;
  req->required_length = w.length;
  req->last_data = clock.now();
  if (auto lead = download_to_join(h, *req)) {
    req->lead = lead->transfer_key;
    add_request(h, req, req->last_data);
    return req;
  }
  add_request(h, req, req->last_data);
  FetchCallbackInfo info{connection->key,
                         req->transfer_key,
                         req->request_key,
                         connection->context,
                         w.record.identity,
                         w.full,
                         static_cast<std::int64_t>(req->file_size),
                         static_cast<std::int64_t>(w.offset),
                         static_cast<std::int64_t>(w.length)};
  start_callback(h, connection, std::move(info), here);
  return req;
}

// Holds hub().mu. Whether a download of the file as the reader found it has handed over its
// last piece: it may have done so after the reader found the part missing.
bool download_ended_of(const Hub& h, const Wanted& w) {
  auto it = h.by_file.find(FileKey{w.st.st_dev, w.st.st_ino});
  if (it == h.by_file.end()) return false;
  const FileFingerprint snapshot = fingerprint_of(w.st);
  return std::ranges::any_of(it->second, [&](const auto& r) { return r->finished && r->snapshot == snapshot; });
}

// Finds what of the part is not on the disk and raises its request, holding hub().mu from then
// on (`lock` is h.mu's, not held on the call): null when all of it is on the disk. A download of
// the same file may hand over its last piece between the look and the lock, and a request raised
// after it would download the file once more: the part is looked at again, once, in that case.
Result<std::shared_ptr<Request>> raise_for_part(Hub& h, std::unique_lock<std::mutex>& lock, const fs::path& path,
                                                std::uint64_t offset, std::int64_t length, Clock& clock,
                                                std::optional<CallbackHere>& here) {
  for (bool looked_again = false;; looked_again = true) {
    auto wanted = wanted_part(path, offset, length);
    lock.lock();
    if (!wanted) return fail(wanted.error());
    if (!*wanted) return std::shared_ptr<Request>{};
    if (looked_again || !download_ended_of(h, **wanted)) return raise_request(h, **wanted, clock, here);
    lock.unlock();
  }
}

// Raises a fetch for the part of the file that is not on the disk and waits for it.
Result<void> fetch_range(const fs::path& path, std::uint64_t offset, std::int64_t length) {
  Hub& h = hub();
  Clock& clock = layer_clock();
  std::unique_lock lock(h.mu, std::defer_lock);
  std::optional<CallbackHere> here;
  auto req = raise_for_part(h, lock, path, offset, length, clock, here);
  if (req && !*req) return {};
  if (here) {
    lock.unlock();
    run_callback(h, here->connection, here->info);
    lock.lock();
  }
  Result<void> outcome = req ? wait_for_request(h, lock, **req, clock) : fail(req.error());
  tell_outcomes(h, lock);
  return outcome;
}

// Holds hub().mu. The request's timer runs out at this instant; none while it waits in line.
std::optional<Clock::Instant> deadline_of(const Hub& h, const Request& r) {
  if (waits_for_room(h, r)) return std::nullopt;
  return r.last_data + fetch_timeout();
}

// Holds hub().mu. Fails the requests of readers that wait on no thread which received no data in
// time; those of waiting readers are theirs to fail, on the clock they read.
void expire_told_later(Hub& h, Clock::Instant now) {
  for (auto it = h.requests.begin(); it != h.requests.end();) {
    Request& r = *it->second;
    const auto deadline = deadline_of(h, r);
    if (!r.done || r.state != RequestState::Pending || !deadline || now < *deadline) {
      ++it;
      continue;
    }
    fail_request(h, r, SyncError::io_text("the file's content did not arrive in time"));
    it = forget_request(h, it);
  }
}

// The timer of the readers that wait on no thread: fails their requests that received no data
// in time, as a waiting reader does by itself. It sleeps while there are none.
void keep_timer(Hub& h) {
  std::unique_lock lock(h.mu);
  for (;;) {
    if (h.told_later == 0) {
      h.timer_idle = true;
      h.timer_wanted.wait(lock);
      h.timer_idle = false;
      continue;
    }
    std::optional<Clock::Instant> nearest;
    for (const auto& [key, r] : h.requests) {
      if (!r->done) continue;
      if (auto deadline = deadline_of(h, *r); deadline && (!nearest || *deadline < *nearest)) nearest = deadline;
    }
    const Clock::Instant now = layer_clock().now();
    if (nearest && *nearest > now)
      h.timer_wanted.wait_for(lock, std::min<Clock::Duration>(*nearest - now, std::chrono::seconds(1)));
    else if (!nearest)
      h.timer_wanted.wait_for(lock, std::chrono::seconds(1));
    expire_told_later(h, layer_clock().now());
    tell_outcomes(h, lock);
  }
}

// Holds hub().mu. The timer runs while a reader waits on no thread.
void wake_timer(Hub& h) {
  if (h.timer_in == getpid()) {
    if (h.timer_idle) h.timer_wanted.notify_one();
    return;
  }
  h.timer_in = getpid();
  spawn_detached([&h] { keep_timer(h); });
}

}  // namespace

Result<ConnectionKey> connect_root(const fs::path& root, FetchCallback callback, void* context,
                                   const fs::path& served_at, CallbackRuns runs) {
  std::error_code ec;
  const fs::path full = fs::absolute(root, ec);
  if (ec) return fail(SyncError::io(ec.value()));
  auto registry = SyncRootRegistry::for_user();
  if (!registry) return fail(registry.error());
  auto record = registry->root_holding(full);
  if (!record) return fail(record.error());
  if (!*record || !path_lies_in((*record)->path, full))
    return fail(SyncError::io_text("the folder is not a registered sync root"));

  Hub& h = hub();
  std::lock_guard lock(h.mu);
  for (auto& [key, c] : h.connections) {
    if (path_lies_in(c->root, full) && path_lies_in(full, c->root))
      return fail(SyncError::io_text("the sync root is connected already"));
  }
  auto connection = std::make_shared<Connection>();
  connection->key = h.next_key++;
  connection->root = served_at.empty() ? (*record)->path : served_at;
  connection->callback = std::move(callback);
  connection->context = context;
  connection->runs = runs;
  h.connections[connection->key] = connection;
  return connection->key;
}

Result<void> disconnect_root(ConnectionKey key) {
  Hub& h = hub();
  std::unique_lock lock(h.mu);
  auto it = h.connections.find(key);
  if (it == h.connections.end()) return fail(SyncError::io_text("the sync root is not connected"));
  std::shared_ptr<Connection> connection = it->second;
  h.connections.erase(it);
  for (auto r = h.requests.begin(); r != h.requests.end();) {
    if (r->second->connection != connection) {
      ++r;
      continue;
    }
    fail_request(h, *r->second, SyncError::io_text("the cloud provider disconnected"));
    r = forget_request(h, r);
  }
  h.changed.notify_all();
  tell_outcomes(h, lock);
  // A callback that disconnects its own root must not wait for itself.
  const int self = t_running_callback == key ? 1 : 0;
  h.changed.wait(lock, [&] { return connection->callbacks_running <= self; });
  return {};
}

namespace {

// Holds hub().mu, and again after; lets it go while the piece is written.
Result<void> transfer_locked(Hub& h, std::unique_lock<std::mutex>& lock, const TransferPiece& piece, Clock& clock) {
  expire_locked(h, clock, false);
  auto req = find_request(h, piece.connection_key, piece.transfer_key);
  if (!req || req->request_key != piece.request_key) return fail(not_pending());
  if (piece.status == TransferStatus::Failure) {
    const SyncError failure = SyncError::io_text("the cloud provider could not supply the file");
    fail_request(h, *req, failure);
    fail_riders(h, *req, failure);
    forget_request(h, req->transfer_key);
    h.changed.notify_all();
    return {};
  }
  if (auto ok = check_piece(*req, piece); !ok) return ok;
  lock.unlock();

  auto written = write_piece(*req, static_cast<std::uint64_t>(piece.offset), piece.data);

  lock.lock();
  if (!written) {
    fail_request(h, *req, written.error());
    fail_riders(h, *req, written.error());
    forget_request(h, req->transfer_key);
    h.changed.notify_all();
    return fail(written.error());
  }
  if (piece.offset + static_cast<std::int64_t>(piece.data.size()) == static_cast<std::int64_t>(req->file_size))
    req->finished = true;
  req->waiting = false;
  const Clock::Instant now = clock.now();
  for (const auto& r : of_file(h, *req)) {
    // Data for the file keeps the timers of everyone who waits on it going.
    r->last_data = now;
    if (r->state == RequestState::Pending && written->covers(r->required_offset, r->required_length))
      serve_request(h, *r);
  }
  h.changed.notify_all();
  return {};
}

}  // namespace

Result<void> transfer(const TransferPiece& piece) {
  Hub& h = hub();
  std::unique_lock lock(h.mu);
  auto outcome = transfer_locked(h, lock, piece, layer_clock());
  tell_outcomes(h, lock);
  return outcome;
}

Result<void> report_progress(ConnectionKey connection_key, std::int64_t transfer_key, std::int64_t total,
                             std::int64_t completed) {
  if (total < 0 || completed < 0 || completed > total)
    return fail(SyncError::io_text("the progress does not fit the total"));
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  auto req = find_request(h, connection_key, transfer_key);
  if (!req) return fail(not_pending());
  restart_timers(h, *req, layer_clock().now());
  h.changed.notify_all();
  return {};
}

Result<void> report_waiting(ConnectionKey connection_key, std::int64_t transfer_key) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  auto req = find_request(h, connection_key, transfer_key);
  if (!req) return fail(not_pending());
  if (req->state == RequestState::Pending) req->waiting = true;
  return {};
}

Result<void> hydrate(const PlaceholderHandle& handle, std::uint64_t offset, std::int64_t length) {
  return fetch_range(handle.path(), offset, length);
}

Result<void> ensure_local_content(const fs::path& path) { return fetch_range(path, 0, -1); }

Result<void> fetch_content(const fs::path& path, std::uint64_t offset, std::int64_t length) {
  return fetch_range(path, offset, length);
}

Result<ProgramOpen> open_read(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  UniqueFd fd(open_for_layer(path.string(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return fail(last_os_error());
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(last_os_error());
  auto opened = FileOpen::acquire(st.st_dev, st.st_ino, false);
  if (!opened) return fail(opened.error());
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t wanted = offset >= size ? 0 : std::min(length, size - offset);
  if (auto fetched = fetch_range(path, offset, static_cast<std::int64_t>(wanted)); !fetched)
    return fail(fetched.error());
  auto bytes = pread_exact(fd.get(), offset, wanted);
  if (!bytes) return fail(bytes.error());
  return ProgramOpen(std::move(*opened), std::move(*bytes));
}

int expire_stalled_fetches() {
  Hub& h = hub();
  std::unique_lock lock(h.mu);
  const int failed = expire_locked(h, layer_clock());
  tell_outcomes(h, lock);
  return failed;
}

void fetch_content_then(const fs::path& path, std::uint64_t offset, std::int64_t length, FetchDone done) {
  Hub& h = hub();
  std::unique_lock lock(h.mu, std::defer_lock);
  std::optional<CallbackHere> here;
  auto req = raise_for_part(h, lock, path, offset, length, layer_clock(), here);
  if (req && !*req) {
    lock.unlock();
    done(Result<void>{});
    return;
  }
  if (req) {
    (*req)->done = std::move(done);
    ++h.told_later;
    wake_timer(h);
  }
  tell_outcomes(h, lock);
  lock.unlock();
  if (here) run_callback(h, here->connection, here->info);
  if (!req) done(fail(req.error()));
}

}  // namespace vostal::cloud
