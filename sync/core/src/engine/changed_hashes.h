// The changed files of a turn after the first, hashed on a few threads. The scan offers
// each file whose status changed since the last scan began as it records it, so that
// most of a batch of edits is read while the scan goes on; once the comparison's own list
// of changed files is known, the files it holds that were not offered are hashed too, and
// those offered that it does not hold are dropped. Each hash stands for its file only as
// the scan saw it: it was checked against the scan's size and time after the file was read.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "scan/local_scan.h"

namespace vostal {

class ChangedHashes final : public RecentFiles {
 public:
  using Index = LocalFiles::Index;
  using Sha = std::array<unsigned char, 32>;

  // Whether the comparison may read the file at the relative path: a file it never reads
  // (too big, still being written, not synced) is not worth reading here either.
  using Worth = std::function<bool(std::string_view relative, const LocalFact& fact)>;

  // Files whose status changed at or after `since` and worth reading are taken from the
  // scan, on at most `scan_threads` threads while it runs (one, and more only while those
  // fall behind the scan), and on at most `most_threads` (this one included) once the list
  // is known.
  ChangedHashes(FileSystem& disk, std::uint64_t since, Worth worth, std::size_t scan_threads, std::size_t most_threads);
  ChangedHashes(const ChangedHashes&) = delete;
  ChangedHashes& operator=(const ChangedHashes&) = delete;
  // Stops the threads: what they are reading is finished, the rest left.
  ~ChangedHashes() override;

  std::uint64_t since() const override { return since_; }
  void offer(Index index, std::string_view relative, LocalFact fact) override;

  // How many files were offered; past a limit no more are taken, and those are left to
  // the list.
  std::size_t offered() const;
  // The threads started so far and not yet ended by finish; on the scan's thread.
  std::size_t threads_started() const;

  // The hashes of the listed files (path numbers in ascending order, each a file of `files`,
  // the scan's table the comparison reads), in the list's order; none where the file was
  // not the same before and after it was read, or the table holds another state of it
  // than the one read. With `hash_rest`, every listed file is hashed, here and on the
  // threads; without, only those already read or being read give a hash. Called once.
  std::vector<std::optional<Sha>> finish(const std::vector<Index>& indexes, const LocalFiles& files, bool hash_rest);

  // Files offered at most: a turn after a full fetch would otherwise hold a fact for each.
  static constexpr std::size_t kMostOffered = 1 << 16;

 private:
  struct Job {
    Job(Index at, LocalFact as_scanned) : index(at), fact(std::move(as_scanned)) {}
    Index index;
    LocalFact fact;
    bool dropped = false;
    bool done = false;
    std::optional<Sha> sha;
  };

  void work();
  void add_threads(std::size_t total);
  void stop_and_join();

  FileSystem& disk_;
  const std::uint64_t since_;
  const Worth worth_;
  const std::size_t scan_threads_;
  const std::size_t most_threads_;

  mutable std::mutex mu_;
  std::condition_variable more_;
  std::deque<Job> jobs_;  // in the order offered; a deque keeps each job in its place
  std::size_t next_ = 0;  // the first job no thread took yet
  std::size_t offered_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a job
  bool closed_ = false;   // no job comes any more: threads end when none is left
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vostal
