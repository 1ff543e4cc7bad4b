// A stand-in for the sync run loop as the worker's body: it runs no pass, records the
// folder of each start and the commands each started worker receives, can report a first
// status, and can be held at its Stop like a worker in the middle of a long transfer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app.h"
#include "run/status.h"

namespace vostal::testing {

class ScriptedWorker {
 public:
  ScriptedWorker();

  // The body to put in App::worker_body; every start runs a new recorded worker.
  WorkerBody body();

  // Each worker reports this status as soon as it starts.
  void report_first(Status status);
  // The next worker reports its first status, if any, and ends at once without reading
  // a command, as a run loop whose change watcher could not start.
  void end_next_on_its_own();
  // From now on a worker that reads Stop keeps running until release_stop().
  void hold_stop();
  void release_stop();

  std::size_t starts() const;
  std::size_t ended() const;
  // The commands the worker of the given start (0 first) received, in order.
  std::vector<WorkerCommand> commands(std::size_t start) const;
  // Every command received, over all starts, in order.
  std::vector<WorkerCommand> commands() const;
  // The sync folder of each start.
  std::vector<std::filesystem::path> roots() const;
  // The up and down rates (bytes per second) of the Session each start was handed.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> session_rates() const;

  // Real-time waits for the workers' progress.
  bool wait_for_starts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_ended(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_commands(std::size_t start, std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Until the workers have received `n` commands in all.
  bool wait_for_all_commands(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Until some worker has received the command.
  bool wait_for_command(WorkerCommand command, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vostal::testing
