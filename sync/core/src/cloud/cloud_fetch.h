// Connections of sync roots and the fetch cycle: a read of content that is not on the disk
// raises a fetch, the connection's callback runs on one of the layer's standing threads (never
// on the reader's), and the provider hands the data over piece by piece until the reader can
// go on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "cloud/placeholder_handle.h"
#include "ground/error.h"

namespace vostal::cloud {

using ConnectionKey = std::int64_t;

// What the fetch callback is told of one request.
struct FetchCallbackInfo {
  ConnectionKey connection_key = 0;
  std::int64_t transfer_key = 0;
  std::int64_t request_key = 0;
  void* context = nullptr;
  std::string identity;
  std::filesystem::path path;
  std::int64_t file_size = 0;
  std::int64_t required_offset = 0;
  std::int64_t required_length = 0;
};

using FetchCallback = std::function<void(const FetchCallbackInfo&)>;

// Where a connection's callback runs: on one of the layer's standing threads, or, for a callback
// that only hands the request over and returns at once, on the thread that raised the fetch
// (a reader's, or one of the mount's) as soon as the request is raised, which spares waking a
// thread for every fetch.
enum class CallbackRuns { OnLayerThread, OnRaisingThread };

// Connects a registered sync root (given as registered); one connection per root. Where the
// root's folder is mounted over, `served_at` is where its files are reached underneath, and
// fetches are raised for paths there.
Result<ConnectionKey> connect_root(const std::filesystem::path& root, FetchCallback callback, void* context,
                                   const std::filesystem::path& served_at = {},
                                   CallbackRuns runs = CallbackRuns::OnLayerThread);

// Fails the connection's open requests and returns once none of its callbacks runs any more.
Result<void> disconnect_root(ConnectionKey key);

enum class TransferStatus { Success, Failure };

struct TransferPiece {
  ConnectionKey connection_key = 0;
  std::int64_t transfer_key = 0;
  std::int64_t request_key = 0;
  TransferStatus status = TransferStatus::Success;
  std::span<const char> data;
  std::int64_t offset = 0;
};

// Hands data over for a request, or fails it (status Failure: the reader gets an error).
// Offsets and lengths are multiples of 4096 bytes, but for a last piece that ends the file.
Result<void> transfer(const TransferPiece& piece);

// How far the request's download has come. Like data, it keeps the request's timer going; the
// first report after report_waiting starts the timer afresh.
Result<void> report_progress(ConnectionKey connection_key, std::int64_t transfer_key, std::int64_t total,
                             std::int64_t completed);

// The provider has taken the request, but its download waits for room among downloads already
// running. A reader waiting in line is not a stalled fetch: its timer, and that of every reader
// waiting on the same download, stands still until the provider reports progress or data.
Result<void> report_waiting(ConnectionKey connection_key, std::int64_t transfer_key);

// Brings content to the disk, from offset for length bytes (a negative length: to the end);
// returns when it is there.
Result<void> hydrate(const PlaceholderHandle& handle, std::uint64_t offset = 0, std::int64_t length = -1);

// Raises a fetch for the part of [offset, offset + length) that is not on the disk (a negative
// length: to the end) and returns once it is there; a plain file passes at once. Readers of
// one file wait on a single download of it.
Result<void> fetch_content(const std::filesystem::path& path, std::uint64_t offset, std::int64_t length);

using FetchDone = std::move_only_function<void(Result<void>)>;

// The same for a reader that does not wait on a thread of its own: `done` gets the outcome
// once, on this thread when nothing need be fetched or no fetch can be raised, otherwise on the
// thread that ends the request (the provider's as it hands the data over, a disconnection, or
// the layer's timer when no data came in time). It must not raise a fetch itself.
void fetch_content_then(const std::filesystem::path& path, std::uint64_t offset, std::int64_t length, FetchDone done);

// Every read of a local file's content goes through this first, so the holes of a placeholder
// are never taken for its content. A plain file passes at once.
Result<void> ensure_local_content(const std::filesystem::path& path);

// A program's open and read of a file, as a placeholder sees it: the open counts against
// exclusive handles while the object lives, and the read waits for a fetch.
class ProgramOpen {
 public:
  ProgramOpen(FileOpen open, std::string bytes) : open_(std::move(open)), bytes_(std::move(bytes)) {}
  const std::string& bytes() const { return bytes_; }

 private:
  FileOpen open_;
  std::string bytes_;
};

Result<ProgramOpen> open_read(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

// Fails the requests that received no data within the fetch timeout, as their readers do by
// themselves; gives how many it failed. For tests on a virtual clock.
int expire_stalled_fetches();

}  // namespace vostal::cloud
