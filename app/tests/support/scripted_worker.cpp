// The scripted stand-in for the run loop.
#include "support/scripted_worker.h"

#include <algorithm>
#include <utility>

namespace vostal::testing {

// The ScriptedWorker and every body copy share this state through a shared_ptr, so it lives on
// while a worker thread still runs. One mutex guards all the fields, and one condition variable
// wakes both held workers and every wait_for_* call.
struct ScriptedWorker::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::vector<WorkerCommand>> runs;
  std::vector<std::filesystem::path> roots;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rates;
  std::size_t ended = 0;
  std::optional<Status> first_status;
  bool end_next = false;
  bool hold_stop = false;

  // The body of one worker: record commands until Stop or the end of the channel.
  void run(Session session, Receiver<WorkerCommand> receiver, const StatusSink& sink) {
    // The index is taken under the lock, so each run writes only its own slot even when starts
    // overlap. runs.size() doubles as the count of starts.
    std::size_t index = 0;
    std::optional<Status> first;
    bool end_now = false;
    {
      std::lock_guard lock(mutex);
      index = runs.size();
      runs.emplace_back();
      roots.push_back(session.config.root);
      // The rates are read once, when the worker starts, and later changes are not recorded.
      rates.emplace_back(session.api.up->rate.load(), session.api.down->rate.load());
      first = first_status;
      // The flag is cleared as it is read, so only one worker ends on its own.
      end_now = std::exchange(end_next, false);
    }
    changed.notify_all();
    // The sink is called outside the lock, so a sink that calls back into ScriptedWorker methods
    // that take the mutex does not deadlock.
    if (first) sink(*first);
    while (!end_now) {
      auto command = receiver.recv();
      // An empty recv ends the worker as if the channel had closed.
      if (!command) break;
      std::unique_lock lock(mutex);
      runs[index].push_back(*command);
      changed.notify_all();
      // Stop is recorded and notified before the hold, so a test's wait_for_command(Stop) returns
      // while the worker is still held.
      if (*command == WorkerCommand::Stop) {
        changed.wait(lock, [&] { return !hold_stop; });
        break;
      }
    }
    // The session is dropped before `ended` is raised, so wait_for_ended returns only after that
    // drop_session call has returned.
    drop_session(std::move(session));
    {
      std::lock_guard lock(mutex);
      ++ended;
    }
    changed.notify_all();
  }
};

ScriptedWorker::ScriptedWorker() : state_(std::make_shared<State>()) {}

WorkerBody ScriptedWorker::body() {
  return [state = state_](Session session, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver,
                          StatusSink sink) {
    // The run loop keeps its own sender only to hand copies to its watchers.
    { Sender<WorkerCommand> dropped = std::move(sender); }
    state->run(std::move(session), std::move(receiver), sink);
  };
}

// This applies to workers that start afterwards, and stays in force until it is replaced.
void ScriptedWorker::report_first(Status status) {
  std::lock_guard lock(state_->mutex);
  state_->first_status = std::move(status);
}

void ScriptedWorker::end_next_on_its_own() {
  std::lock_guard lock(state_->mutex);
  state_->end_next = true;
}

// Workers are not woken here; only release_stop() needs to wake them.
void ScriptedWorker::hold_stop() {
  std::lock_guard lock(state_->mutex);
  state_->hold_stop = true;
}

// The notify after unlocking wakes held workers and any waiter.
void ScriptedWorker::release_stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->hold_stop = false;
  }
  state_->changed.notify_all();
}

std::size_t ScriptedWorker::starts() const {
  std::lock_guard lock(state_->mutex);
  return state_->runs.size();
}

std::size_t ScriptedWorker::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

// A start that has not happened yet gives an empty list rather than an error.
std::vector<WorkerCommand> ScriptedWorker::commands(std::size_t start) const {
  std::lock_guard lock(state_->mutex);
  if (start >= state_->runs.size()) return {};
  return state_->runs[start];
}

// Commands are joined in start order, not arrival order: all of start 0 come before start 1, even
// if the runs overlapped.
std::vector<WorkerCommand> ScriptedWorker::commands() const {
  std::lock_guard lock(state_->mutex);
  std::vector<WorkerCommand> all;
  for (const auto& run : state_->runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

std::vector<std::filesystem::path> ScriptedWorker::roots() const {
  std::lock_guard lock(state_->mutex);
  return state_->roots;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ScriptedWorker::session_rates() const {
  std::lock_guard lock(state_->mutex);
  return state_->rates;
}

bool ScriptedWorker::wait_for_starts(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->runs.size() >= n; });
}

bool ScriptedWorker::wait_for_ended(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->ended >= n; });
}

// This stays false until that start exists, then counts only that start's commands.
bool ScriptedWorker::wait_for_commands(std::size_t start, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit,
                                  [&] { return start < state_->runs.size() && state_->runs[start].size() >= n; });
}

bool ScriptedWorker::wait_for_all_commands(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    std::size_t all = 0;
    for (const auto& run : state_->runs) all += run.size();
    return all >= n;
  });
}

bool ScriptedWorker::wait_for_command(WorkerCommand command, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    return std::ranges::any_of(state_->runs,
                               [&](const auto& run) { return std::ranges::find(run, command) != run.end(); });
  });
}

}  // namespace vostal::testing
