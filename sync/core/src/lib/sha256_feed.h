// SHA-256 of a byte stream taken on a thread of its own, beside whatever produces the
// bytes (a download writing what it receives). The bytes are copied into a few blocks
// of fixed size; when every block waits to be hashed, add() waits for one to come free,
// so the memory held stays bounded however fast the bytes come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/sha256_stream.h"

namespace vostal {

class Sha256Feed {
 public:
  static constexpr std::size_t block_size = 256u << 10;
  static constexpr std::size_t block_count = 8;

  // Goes on from the bytes `start` has hashed already.
  explicit Sha256Feed(Sha256Stream start);
  // Without finish(): the bytes still queued are dropped and the thread is joined.
  ~Sha256Feed();
  Sha256Feed(const Sha256Feed&) = delete;
  Sha256Feed& operator=(const Sha256Feed&) = delete;

  void add(std::string_view bytes);
  // Waits until every byte added is hashed, ends the thread and gives the digest's state back.
  Sha256Stream finish();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };

  void hash_blocks();
  void send_filling();
  void stop_thread();

  Sha256Stream hash_;  // the thread's alone until it is joined
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> free_;    // empty blocks
  std::vector<Block> queued_;  // filled, oldest first
  bool closing_ = false;       // hash what is queued, then end
  bool abandoning_ = false;    // end at once
  Block filling_;              // the block add() copies into; the adding thread's own
  std::thread thread_;
};

}  // namespace vostal
