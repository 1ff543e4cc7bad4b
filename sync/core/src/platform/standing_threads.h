// Threads that stay for the next task: work handed to them starts on a thread that waits for
// work, so that a burst of short tasks starts no thread per task. A task that throws fails
// alone: its thread goes on with the line.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vostal {

class StandingThreads {
 public:
  using Task = std::move_only_function<void()>;
  // Told the text of the exception a task threw, on the thread that ran it.
  using Failed = std::move_only_function<void(const std::string&)>;

  // At most `most` threads run tasks at once; a task beyond them waits in line for one. Of the
  // threads that find the line empty, `kept` stay and wait; the others end.
  StandingThreads(std::size_t most, std::size_t kept);
  // Tasks in line still run; the threads end once the line is empty. Returns at once: the
  // threads share the line, not the object, so a task may still be running.
  ~StandingThreads();
  StandingThreads(const StandingThreads&) = delete;
  StandingThreads& operator=(const StandingThreads&) = delete;

  // Hands the task to a waiting thread, or to a new one while fewer than `most` run. Where it
  // must wait in line, `in_line` runs first, before any thread can take the task (with the
  // line's lock held: it must not hand over tasks itself). A task that throws is ended there and
  // `failed` is told why; with no `failed`, the text goes to standard error.
  void run(Task task, const std::function<void()>& in_line = nullptr, Failed failed = nullptr);

  // The threads started and not yet ended.
  std::size_t threads() const;

  struct Line;

 private:
  // The line of this process: a child made by fork has none of its parent's threads, so it
  // starts a line of its own.
  std::shared_ptr<Line> line();

  std::atomic<std::shared_ptr<Line>> line_;
  std::size_t most_;
  std::size_t kept_;
};

}  // namespace vostal
