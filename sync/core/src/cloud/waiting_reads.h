// Requests of the mount that wait for a file's content to be fetched, and what interrupts them:
// a program that takes a signal while it waits gets EINTR at once, and the fetch goes on for
// every other reader of the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "ground/error.h"

struct fuse_req;

namespace vostal::cloud {

// Reads whose content is being fetched. They wait off the session's threads, so that these stay
// free for every other request however many reads wait, and the fetch's end answers them from
// the thread it ends on; libfuse lets any thread answer. Shared with the fetches, which may end
// after the mount: once the session stops, what is left has been answered with an error.
class WaitingReads {
 public:
  WaitingReads() = default;
  WaitingReads(const WaitingReads&) = delete;
  WaitingReads& operator=(const WaitingReads&) = delete;

  // The read's key, from a thread that serves the request. An interrupt of the read answers it
  // with EINTR from now on. Fails with the answer the read must get at once instead: EIO once the
  // session has stopped, EINTR where the read was interrupted before it came here.
  std::expected<std::uint64_t, int> add(fuse_req* req);

  // Answers the read with `answer(req)`, unless the session stopped or the read was interrupted
  // first.
  template <class Answer>
  void answer(std::uint64_t key, Answer&& answer) {
    std::shared_lock session(session_);  // the session is not destroyed meanwhile
    if (stopped_) return;
    fuse_req* req = take(key);
    if (req) answer(req);
  }

  // Once every answer under way has gone: the reads left get an error, and none comes after.
  void stop();

 private:
  // Called by libfuse, holding the request's own lock, on a thread that serves the session.
  static void interrupted(fuse_req* req, void* self);
  fuse_req* take(std::uint64_t key);

  std::shared_mutex session_;
  bool stopped_ = false;  // written with session_ held alone
  std::mutex mu_;
  std::unordered_map<std::uint64_t, fuse_req*> reads_;
  std::uint64_t next_key_ = 0;
};

// Brings content to the disk as fetch_content does, for a request whose program waits on the
// serving thread meanwhile (an open that changes the file, a cut): an interrupt of the request
// fails the wait with EINTR at once, and the fetch goes on for the file's other readers. The
// serving thread may be running the download itself, so the interrupt may answer the request
// (EINTR) from another thread; `answered` then says that it is gone and must not be answered.
Result<void> fetch_for_request(fuse_req* req, const std::filesystem::path& path, std::uint64_t offset,
                               std::int64_t length, bool& answered);

}  // namespace vostal::cloud
