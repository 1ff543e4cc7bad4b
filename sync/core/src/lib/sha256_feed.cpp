// The step and hashing threads, and the blocks that pass from the adding thread through
// them and back.
#include "lib/sha256_feed.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/threads.h"

namespace vostal {

// Every block is allocated here up front, block_count of block_size bytes; no more are ever made,
// so add waits whenever all of them are queued or being hashed.
Sha256Feed::Sha256Feed(Sha256Stream start, Step before) : before_(std::move(before)), hash_(std::move(start)) {
  free_.reserve(block_count);
  for (std::size_t i = 0; i < block_count; ++i) {
    free_.push_back(Block{std::make_unique_for_overwrite<char[]>(block_size), 0});
  }
  // With no step there is no step thread, so the hashing thread must not wait for one to end.
  step_ended_ = !before_;
  if (before_) step_thread_ = spawn_joinable([this] { run_step(); });
  hash_thread_ = spawn_joinable([this] { hash_blocks(); });
}

Sha256Feed::~Sha256Feed() { join(true); }

std::size_t Sha256Feed::fill(std::string_view bytes) {
  // A block is taken only when none is being filled; this waits until the step or hashing thread
  // hands one back.
  if (!filling_.bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    filling_ = std::move(free_.back());
    free_.pop_back();
    filling_.used = 0;
  }
  // The result is how much fit: 10 bytes offered with 4 bytes of room left copies 4, and add calls
  // again for the other 6.
  const std::size_t n = std::min(bytes.size(), block_size - filling_.used);
  std::memcpy(filling_.bytes.get() + filling_.used, bytes.data(), n);
  filling_.used += n;
  return n;
}

void Sha256Feed::add(std::string_view bytes) {
  while (!bytes.empty()) {
    bytes.remove_prefix(fill(bytes));
    if (full()) send();
  }
}

void Sha256Feed::send() {
  // An empty block stays with the filler, so finish after no new bytes queues nothing.
  if (!filling_.bytes || filling_.used == 0) return;
  {
    std::lock_guard lock(mutex_);
    (before_ ? queued_ : to_hash_).push_back(std::move(filling_));
  }
  filling_ = Block{};
  changed_.notify_all();
}

Sha256Stream Sha256Feed::finish() {
  send();
  // Closing lets both threads drain their queues first, unlike the destructor's abandoning, which
  // stops them with blocks still queued.
  join(false);
  return std::move(hash_);
}

void Sha256Feed::join(bool abandon) {
  {
    std::lock_guard lock(mutex_);
    (abandon ? abandoning_ : closing_) = true;
  }
  changed_.notify_all();
  if (step_thread_.joinable()) step_thread_.join();
  if (hash_thread_.joinable()) hash_thread_.join();
}

void Sha256Feed::run_step() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return abandoning_ || closing_ || !queued_.empty(); });
    if (abandoning_ || queued_.empty()) break;  // closing with nothing left
    Block block = std::move(queued_.front());
    queued_.pop_front();
    bool passed = false;
    // After one refusal the step is never called again, and every later block goes straight back
    // to free_.
    if (!refused()) {
      // The lock is dropped around the step so that adding and hashing go on meanwhile.
      lock.unlock();
      passed = before_({block.bytes.get(), block.used});
      lock.lock();
      if (!passed) refused_.store(true, std::memory_order_release);
    }
    // A refused block goes back unhashed, so that filling never waits on it.
    if (passed) {
      to_hash_.push_back(std::move(block));
    } else {
      free_.push_back(std::move(block));
    }
    changed_.notify_all();
  }
  step_ended_ = true;
  changed_.notify_all();
}

void Sha256Feed::hash_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Closing ends this loop only after the step thread has ended, since it may still move blocks
    // into to_hash_.
    changed_.wait(lock, [this] { return abandoning_ || (closing_ && step_ended_) || !to_hash_.empty(); });
    if (abandoning_ || to_hash_.empty()) return;  // closing with nothing left
    Block block = std::move(to_hash_.front());
    to_hash_.pop_front();
    lock.unlock();
    hash_.add({block.bytes.get(), block.used});
    lock.lock();
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace vostal
