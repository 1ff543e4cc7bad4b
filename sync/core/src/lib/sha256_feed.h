// SHA-256 of a byte stream taken on a thread of its own, beside whatever produces the
// bytes (a download receiving them). The bytes are copied into a few blocks of fixed
// size; each block may first pass a step of the producer's own on a second thread (a
// download writes it to the disk there), so that the producer, that step and the hashing
// each work on a block of their own at once. When every block is taken, filling waits for
// one to come free, so the memory held stays bounded however fast the bytes come.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/sha256_stream.h"

namespace vostal {

class Sha256Feed {
 public:
  static constexpr std::size_t block_size = 1u << 20;
  static constexpr std::size_t block_count = 8;

  // Runs with each block, in order, before the block is hashed; false refuses it and
  // every block after it, which are then neither passed on nor hashed.
  using Step = std::move_only_function<bool(std::string_view block)>;

  // Goes on from the bytes `start` has hashed already; `before`, when given, is run on
  // a thread of its own.
  explicit Sha256Feed(Sha256Stream start, Step before = nullptr);
  // Without finish(): the blocks still queued are dropped and the threads are joined.
  ~Sha256Feed();
  Sha256Feed(const Sha256Feed&) = delete;
  Sha256Feed& operator=(const Sha256Feed&) = delete;

  // Copies as much of `bytes` as the block being filled has room for, and says how much
  // that was. Without a block being filled, it waits for a free one first.
  std::size_t fill(std::string_view bytes);
  bool full() const { return filling_.used == block_size; }
  // Queues the block being filled, when it holds any bytes.
  void send();
  // Fills and queues blocks until every byte is queued; the last block stays to be filled on.
  void add(std::string_view bytes);
  // Whether the step before hashing refused a block.
  bool refused() const { return refused_.load(std::memory_order_acquire); }
  // Queues what is filled, waits until every block has passed the step and is hashed, ends
  // the threads and gives the digest's state back: every byte added, unless refused().
  Sha256Stream finish();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };

  void run_step();
  void hash_blocks();
  void join(bool abandon);

  Step before_;
  Sha256Stream hash_;  // the hashing thread's alone until it is joined
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> free_;    // empty blocks
  std::deque<Block> queued_;   // filled, waiting for the step; oldest first
  std::deque<Block> to_hash_;  // past the step, waiting to be hashed
  bool closing_ = false;       // finish what is queued, then end
  bool step_ended_ = false;    // the step's thread will queue nothing more
  bool abandoning_ = false;    // end at once
  std::atomic<bool> refused_{false};
  Block filling_;  // the block fill() copies into; the adding thread's own
  std::thread step_thread_;
  std::thread hash_thread_;
};

}  // namespace vostal
