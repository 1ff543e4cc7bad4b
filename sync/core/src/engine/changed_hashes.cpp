// The changed files hashed on a few threads: taken from the scan as it goes, then from the
// comparison's list.
#include "engine/changed_hashes.h"

#include <algorithm>

#include "engine/plan.h"
#include "lib/hash.h"
#include "platform/threads.h"

namespace vostal {

namespace {

// Fewer files than this per thread are not worth one more.
constexpr std::size_t kLeastFilesPerThread = 8;
// A thread with nothing to do is woken once this many files wait: waking it for each file
// would cost the scan more than the thread saves it. Each wake costs the scan a call into
// the kernel, and the sleeper a trip through the scheduler; a batch this big keeps a thread
// that keeps up with the scan asleep for most of it.
constexpr std::size_t kWakeAt = 32;
// While the scan goes on, one more thread starts only once this many files wait and no
// thread is free: those running fall behind the scan. Every thread reads the disk beside
// the scan, and one that keeps up with it is enough; each more slows the scan's own reads.
constexpr std::size_t kBehindAt = 2 * kWakeAt;

// The job read the file the table holds at its path number, in the state the table holds.
bool same_file(const LocalFiles& files, LocalFiles::Index index, const LocalFact& read) {
  const LocalFile* file = files.file(index);
  return file != nullptr && file->size == read.size && file->mtime == read.mtime &&
         files.disk_path_is(index, read.path);
}

// Where the path number stands in the ascending list, or the list's size.
std::size_t place_in(const std::vector<LocalFiles::Index>& indexes, LocalFiles::Index index) {
  auto it = std::lower_bound(indexes.begin(), indexes.end(), index);
  return it != indexes.end() && *it == index ? static_cast<std::size_t>(it - indexes.begin()) : indexes.size();
}

}  // namespace

ChangedHashes::ChangedHashes(FileSystem& disk, std::uint64_t since, Worth worth, std::size_t scan_threads,
                             std::size_t most_threads)
    : disk_(disk),
      since_(since),
      worth_(std::move(worth)),
      scan_threads_(scan_threads),
      most_threads_(std::max<std::size_t>(most_threads, 1)) {}

ChangedHashes::~ChangedHashes() { stop_and_join(); }

void ChangedHashes::stop_and_join() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  more_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void ChangedHashes::offer(Index index, std::string_view relative, LocalFact fact) {
  if (worth_ && !worth_(relative, fact)) return;
  bool wake = false;
  bool behind = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || stopped_ || offered_ >= kMostOffered) return;
    jobs_.emplace_back(index, std::move(fact));
    ++offered_;
    const std::size_t waiting = jobs_.size() - next_;
    wake = idle_ > 0 && waiting >= kWakeAt;
    behind = idle_ == 0 && waiting >= kBehindAt;
  }
  // The first starts with the first file (a turn that finds none starts none), another
  // only while those running fall behind.
  if (threads_.size() < scan_threads_ && (threads_.empty() || behind)) {
    threads_.push_back(spawn_joinable([this] { work(); }));
  } else if (wake) {
    more_.notify_one();
  }
}

std::size_t ChangedHashes::threads_started() const { return threads_.size(); }

std::size_t ChangedHashes::offered() const {
  std::lock_guard lock(mu_);
  return offered_;
}

void ChangedHashes::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    more_.wait(lock, [&] { return stopped_ || closed_ || next_ < jobs_.size(); });
    --idle_;
    if (stopped_) return;
    if (next_ >= jobs_.size()) return;  // closed, and nothing left
    Job& job = jobs_[next_++];
    if (job.dropped) continue;
    lock.unlock();
    // Read, then the same size and time as the scan saw: the hash stands for that state.
    auto hash = hash_file(disk_, job.fact.path);
    std::optional<Sha> sha;
    if (Sha bytes; hash && sha_from_text(*hash, bytes) && local_unchanged(disk_, job.fact)) sha = bytes;
    lock.lock();
    job.sha = std::move(sha);
    job.done = true;
  }
}

void ChangedHashes::add_threads(std::size_t total) {
  // This thread works too.
  while (threads_.size() + 1 < total) threads_.push_back(spawn_joinable([this] { work(); }));
}

std::vector<std::optional<ChangedHashes::Sha>> ChangedHashes::finish(const std::vector<Index>& indexes,
                                                                     const LocalFiles& files, bool hash_rest) {
  std::vector<Job*> found(indexes.size(), nullptr);
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mu_);
    if (!jobs_.empty()) {
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        Job& job = jobs_[i];
        const std::size_t k = place_in(indexes, job.index);
        if (k < indexes.size() && same_file(files, job.index, job.fact)) {
          found[k] = &job;
        } else if (i >= next_) {
          job.dropped = true;  // not changed after all, or recorded again since: not worth reading
        }
      }
    }
    if (hash_rest) {
      for (std::size_t k = 0; k < indexes.size(); ++k) {
        if (found[k] != nullptr) continue;
        jobs_.emplace_back(indexes[k], files.fact(indexes[k]));
        found[k] = &jobs_.back();
      }
    }
    for (std::size_t i = next_; i < jobs_.size(); ++i) waiting += jobs_[i].dropped ? 0 : 1;
    closed_ = true;
  }
  more_.notify_all();
  add_threads(std::min(most_threads_, std::max<std::size_t>(1, waiting / kLeastFilesPerThread)));
  work();
  stop_and_join();

  std::vector<std::optional<Sha>> hashes(indexes.size());
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    if (found[k] != nullptr && found[k]->done) hashes[k] = found[k]->sha;
  }
  return hashes;
}

}  // namespace vostal
