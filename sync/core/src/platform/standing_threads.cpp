// The line of tasks and the threads that wait on it.
#include "platform/standing_threads.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/threads.h"

namespace vostal {

namespace {

struct Queued {
  StandingThreads::Task task;
  StandingThreads::Failed failed;
};

}  // namespace

struct StandingThreads::Line {
  Line(std::size_t most_threads, std::size_t kept_threads) : most(most_threads), kept(kept_threads), pid(getpid()) {}

  const std::size_t most;
  const std::size_t kept;
  const pid_t pid;
  std::mutex mu;
  std::condition_variable work;
  std::deque<Queued> tasks;  // guarded by mu, as are the counts below
  std::size_t threads = 0;
  std::size_t idle = 0;  // threads waiting for a task
  bool closed = false;
};

namespace {

// The text of the exception being handled.
std::string text_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

// Runs the task; an exception it throws ends the task alone, told to its `failed`.
void run_one(Queued& queued) {
  try {
    queued.task();
    return;
  } catch (...) {
    const std::string why = text_of_current_exception();
    if (queued.failed) {
      try {
        queued.failed(why);
        return;
      } catch (...) {
      }
    }
    const std::string line = "vostal: a task failed: " + why + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

void serve_line(const std::shared_ptr<StandingThreads::Line>& line) {
  std::unique_lock lock(line->mu);
  for (;;) {
    // A thread started for a task that one coming back from its own took first finds the line
    // empty, as one does after a task: beyond the kept ones, it ends rather than wait.
    if (line->tasks.empty() && (line->closed || line->idle >= line->kept)) break;
    ++line->idle;
    line->work.wait(lock, [&] { return !line->tasks.empty() || line->closed; });
    --line->idle;
    if (line->tasks.empty()) break;
    Queued queued = std::move(line->tasks.front());
    line->tasks.pop_front();
    lock.unlock();
    run_one(queued);
    queued = {};  // what it holds goes before the lock is taken again
    lock.lock();
  }
  --line->threads;
}

}  // namespace

StandingThreads::StandingThreads(std::size_t most, std::size_t kept)
    : line_(std::make_shared<Line>(most, kept)), most_(most), kept_(kept) {}

StandingThreads::~StandingThreads() {
  auto line = line_.load();
  if (line->pid != getpid()) return;
  {
    std::lock_guard lock(line->mu);
    line->closed = true;
  }
  line->work.notify_all();
}

std::shared_ptr<StandingThreads::Line> StandingThreads::line() {
  auto line = line_.load();
  if (line->pid == getpid()) return line;
  // The parent's line may hold its lock for a thread that is not here, and its threads are
  // not: it stays as it is, never touched again.
  auto fresh = std::make_shared<Line>(most_, kept_);
  if (line_.compare_exchange_strong(line, fresh)) {
    new std::shared_ptr<Line>(std::move(line));  // never released: its lock may be held
    return fresh;
  }
  return line;  // another thread of this child made the fresh line first
}

void StandingThreads::run(Task task, const std::function<void()>& in_line, Failed failed) {
  auto line = this->line();
  bool start = false;
  {
    std::lock_guard lock(line->mu);
    if (line->tasks.size() >= line->idle) {
      if (line->threads < line->most) {
        ++line->threads;
        start = true;
      } else if (in_line) {
        in_line();
      }
    }
    line->tasks.push_back({std::move(task), std::move(failed)});
  }
  if (start)
    spawn_detached([line] { serve_line(line); });
  else
    line->work.notify_one();
}

std::size_t StandingThreads::threads() const {
  auto line = line_.load();
  std::lock_guard lock(line->mu);
  return line->threads;
}

}  // namespace vostal
