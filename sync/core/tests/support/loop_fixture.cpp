// The run loop, and the turns of its passes, on virtual time against a fake drive.
#include "support/loop_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "api/tokens.h"
#include "engine/session.h"
#include "support/signed_in_drive.h"

namespace vostal::testing {

namespace fs = std::filesystem;

int watch_nothing(int, const char*, std::uint32_t) { return 1; }

// Any state other than Syncing, Waiting or Paused counts as a pass having finished.
bool is_end_of_pass(const Status& status) {
  return status.state != StatusState::Syncing && status.state != StatusState::Waiting &&
         status.state != StatusState::Paused;
}

// The session sees the fake drive only through the signed-in config, with on_demand off, saved in
// the temp dir. The loop's options then put it on the fake clock. Power queries always get a
// default PowerStatus. No remote watcher is started: only its cursor cell is kept, for
// published_cursor.
void LoopFixture::SetUp() {
  ASSERT_TRUE(drive.start());
  auto signed_in = signed_in_folder_config(drive, dir.path());
  ASSERT_TRUE(signed_in) << signed_in.error().text;
  config = *signed_in;
  config.on_demand = false;
  save();
  options.clock = &clock;
  options.add_watch = watch_nothing;
  options.power_query = [] { return std::optional<PowerStatus>(PowerStatus{}); };
  options.start_remote_watcher = [this](RemoteWatchState state) -> Result<void> {
    cursor_cell_ = state.cursor_cell;
    return {};
  };
}

// Splits the clock's nanoseconds into seconds and the rest, e.g. 1'700'000'000'250'000'000 gives
// {1700000000, 250000000}. Access and write times both get it, and a symlink is stamped itself,
// not its target.
void LoopFixture::stamp_now(const fs::path& entry) const {
  const std::int64_t now = clock.unix_nanos();
  const timespec time{now / 1'000'000'000, now % 1'000'000'000};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
}

// The pair's local folder is dir/Work and its remote folder "Work"; saving makes the next session
// see it.
void LoopFixture::add_pair() {
  config.folders.push_back(Pair{"a1b2c3d4e5f6", dir / "Work", "Work", false});
  save();
}

// Throws std::out_of_range when add_pair was not called.
fs::path LoopFixture::pair_state_folder() const { return pair_config(config, config.folders.at(0)).state_folder; }

// run_loop runs on this thread and returns only after Stop, so the sink's by-reference captures
// (limit, start, this) stay valid. Queued commands go into the channel before the loop starts, so
// it meets them first. The sender is kept so that send() from a reaction reaches the loop. It is
// replaced by a default Sender once the loop has ended.
void LoopFixture::run(Reaction react, std::size_t limit) {
  auto session = open_session(config, system_file_system(), clock);
  ASSERT_TRUE(session) << sync_error_text(session.error());
  auto [tx, rx] = make_channel<WorkerCommand>(clock);
  sender_ = tx;
  for (WorkerCommand command : queued_first) tx.send(command);
  const Clock::Instant start = clock.now();
  // Each status is cloned with its virtual time since the start and the drive's count of listing
  // requests. Once `limit` statuses are seen, Stop is sent, but the reaction still runs for that
  // status.
  StatusSink sink = [&, react](const Status& status) {
    seen.push_back({clone_status(status), clock.now() - start, drive.request_count(fake::route::list)});
    if (seen.size() >= limit) sender_.send(WorkerCommand::Stop);
    react(status);
  };
  run_loop(std::move(*session), std::move(tx), std::move(rx), std::move(sink), options);
  sender_ = Sender<WorkerCommand>();
}

std::vector<Status> LoopFixture::statuses() const {
  std::vector<Status> all;
  for (const auto& s : seen) all.push_back(s.status);
  return all;
}

std::vector<std::string> LoopFixture::notes() const {
  std::vector<std::string> all;
  for (const auto& s : seen) all.push_back(s.status.note);
  return all;
}

// Only "Looking for changes" statuses count, and the first gives no gap. Passes at 0 s, 30 s and
// 90 s give {30, 60}, truncated to whole seconds.
std::vector<long> LoopFixture::gaps_between_passes() const {
  std::vector<long> gaps;
  std::optional<Clock::Duration> last;
  for (const auto& s : seen) {
    if (s.status.note != "Looking for changes") continue;
    if (last) gaps.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(s.at - *last).count()));
    last = s.at;
  }
  return gaps;
}

std::size_t LoopFixture::count(StatusState state) const {
  std::size_t n = 0;
  for (const auto& s : seen) n += s.status.state == state ? 1 : 0;
  return n;
}

std::size_t LoopFixture::passes_looking() const {
  std::size_t n = 0;
  for (const auto& s : seen) n += s.status.note == "Looking for changes" ? 1 : 0;
  return n;
}

}  // namespace vostal::testing
