// The hashing thread and the blocks that pass between it and the adding thread.
#include "lib/sha256_feed.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/threads.h"

namespace vostal {

Sha256Feed::Sha256Feed(Sha256Stream start) : hash_(std::move(start)) {
  free_.reserve(block_count);
  queued_.reserve(block_count);
  for (std::size_t i = 0; i < block_count; ++i) {
    free_.push_back(Block{std::make_unique_for_overwrite<char[]>(block_size), 0});
  }
  thread_ = spawn_joinable([this] { hash_blocks(); });
}

Sha256Feed::~Sha256Feed() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    abandoning_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Sha256Feed::add(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!filling_.bytes) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !free_.empty(); });
      filling_ = std::move(free_.back());
      free_.pop_back();
      filling_.used = 0;
    }
    const std::size_t n = std::min(bytes.size(), block_size - filling_.used);
    std::memcpy(filling_.bytes.get() + filling_.used, bytes.data(), n);
    filling_.used += n;
    bytes.remove_prefix(n);
    if (filling_.used == block_size) send_filling();
  }
}

void Sha256Feed::send_filling() {
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(filling_));
  }
  filling_ = Block{};
  changed_.notify_all();
}

Sha256Stream Sha256Feed::finish() {
  if (filling_.bytes && filling_.used > 0) send_filling();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
  return std::move(hash_);
}

void Sha256Feed::hash_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return abandoning_ || closing_ || !queued_.empty(); });
    if (abandoning_ || queued_.empty()) return;  // closing with nothing left
    Block block = std::move(queued_.front());
    queued_.erase(queued_.begin());
    lock.unlock();
    hash_.add({block.bytes.get(), block.used});
    lock.lock();
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace vostal
