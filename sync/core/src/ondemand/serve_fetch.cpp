// The fetch callback and its serving threads: one ranged download per request, handed to the
// placeholder layer in 4096-byte multiples, checked against the placeholder's size and sha.
// A few downloads at a time run on the thread that raised them; the others go to serving threads,
// which stay for the next request. The client keeps their connections open.
#include "ondemand/serve_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>

#include "api/ranged_body.h"
#include "cloud/cloud_layer.h"
#include "lib/sha256_stream.h"
#include "ondemand/placeholders.h"
#include "ondemand/support.h"
#include "platform/threads.h"

namespace vostal {

namespace {

constexpr std::string_view kGoneText = "the file is not in vostal any more";
constexpr std::string_view kNotFetchedText = "the file could not be fetched";
constexpr std::string_view kWrongSizeText = "the file's content is not the size it says";
constexpr std::string_view kWrongContentText = "the file's content is not the content it says";

[[noreturn]] void end_process(const char* why) {
  std::fputs(why, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// SHA-256 of the data from offset 0; not kept when the download starts further in.
using ContentHash = std::optional<Sha256Stream>;

std::string hex_address(const void* p) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<std::uintptr_t>(p);
  return out.str();
}

SyncError carried(const SyncError& e) { return SyncError::io_text(sync_error_text(e)); }

// Receives the answer and hands its body over as it arrives.
class ServingSink final : public RangedBodySink {
 public:
  ServingSink(const FetchRequest& request, std::string& buffer, ContentHash& hash)
      : RangedBodySink(request.context->api.down.get()),
        request_(request),
        buffer_(buffer),
        hash_(hash),
        handed_(request.start),
        clock_(*request.context->clock),
        last_hand_over_(clock_.now()) {}

  void start(std::uint16_t status) override {
    status_ = status;
    serving_ = status == 206 || (status == 200 && request_.start == 0);
    if (serving_ && !answer_fits()) failure_ = SyncError::server(status, std::string(kNotFetchedText));
  }

  BodyUse use(std::string_view) override {
    if (failure_) return BodyUse::Stop;
    return serving_ ? BodyUse::Take : BodyUse::Skip;
  }

  // A step is at most kFetchReadSize long.
  bool take_step(std::string_view piece) override {
    if (hash_) hash_->add(piece);
    buffer_.append(piece);
    const bool full = buffer_.size() >= kHandOverSize;
    const bool overdue = clock_.now() - last_hand_over_ >= kSlowHandOverEvery;
    if (!full && !overdue) return true;
    auto handed = transfer_buffered(request_, request_.file_size, buffer_, handed_, false);
    last_hand_over_ = clock_.now();
    if (!handed) {
      failure_ = handed.error();
      return false;
    }
    return true;
  }

  std::uint16_t status() const { return status_; }
  const std::optional<SyncError>& failure() const { return failure_; }
  std::int64_t& handed() { return handed_; }

 private:
  // The answer must be the very content the placeholder stands for, from the asked start:
  // otherwise the file would end up half one version and half another.
  bool answer_fits() const {
    const auto start = static_cast<std::uint64_t>(request_.start);
    const auto size = static_cast<std::uint64_t>(request_.file_size);
    if (status_ == 206) return content_range() && content_range()->first == start && content_range()->total == size;
    if (range_seen()) return false;
    return !content_length() || *content_length() == size;
  }

  const FetchRequest& request_;
  std::string& buffer_;
  ContentHash& hash_;
  std::int64_t handed_;
  Clock& clock_;
  Clock::Instant last_hand_over_;
  std::uint16_t status_ = 0;
  bool serving_ = false;
  std::optional<SyncError> failure_;
};

void take_a_place(FetchContext& context) {
  std::lock_guard lock(context.running_mutex);
  ++context.running;
}

void give_place_back(FetchContext& context) {
  {
    std::lock_guard lock(context.running_mutex);
    --context.running;
  }
  context.running_changed.notify_one();
}

// A place for a download on the raising thread, when one is free.
bool take_a_raising_place(FetchContext& context) {
  std::lock_guard lock(context.running_mutex);
  if (context.stopped || context.on_raising_threads >= kMostOnRaisingThreads) return false;
  ++context.on_raising_threads;
  return true;
}

void give_raising_place_back(FetchContext& context) {
  std::lock_guard lock(context.running_mutex);
  --context.on_raising_threads;
}

void start_redehydration(const FetchRequest& request) {
  spawn_detached([path = request.path, &clock = *request.context->clock] { redehydrate_later(path, clock); });
}

// Downloads from `start` to the end and hands everything over; checks size and sha.
Result<void> download_and_hand_over(const FetchRequest& request) {
  std::string buffer;
  buffer.reserve(kFetchBufferSize);
  ContentHash hash;
  if (request.start == 0) hash.emplace();
  const ApiClient& api = request.context->api;
  ServingSink sink(request, buffer, hash);
  auto answer = authorized_request(
      api, range_get_request(api, file_url(api, request.id), static_cast<std::uint64_t>(request.start)), sink);
  if (!answer) return fail(carried(answer.error()));
  if (sink.failure()) return fail(carried(*sink.failure()));
  const std::uint16_t status = answer->status;
  if (status == 404 || status == 416) return fail(carried(SyncError::server(status, std::string(kGoneText))));
  if (!(status == 206 || (status == 200 && request.start == 0)))
    return fail(carried(SyncError::server(status, std::string(kNotFetchedText))));
  if (answer->body_failure) return fail(carried(SyncError::offline(*answer->body_failure)));

  // A body that ends early cannot hand its unaligned tail to a file that goes on: hand over
  // the whole blocks, and let the size check name what went wrong.
  const bool ends_file = sink.handed() + static_cast<std::int64_t>(buffer.size()) >= request.file_size;
  // The sha is known before the last piece goes over: a reader of the file's end gets an
  // error rather than content that is not the file's.
  if (hash && ends_file) {
    auto digest = hash->hex();
    if (digest && *digest != request.sha) {
      start_redehydration(request);
      return fail(SyncError::io_text(std::string(kWrongContentText)));
    }
  }
  if (auto last = transfer_buffered(request, request.file_size, buffer, sink.handed(), ends_file); !last) return last;
  if (sink.handed() != request.file_size) return fail(SyncError::io_text(std::string(kWrongSizeText)));
  return {};
}

// A download that throws (no memory for its buffer, say) fails as any other does: its place is
// given back and its readers are told.
Result<void> download_caught(const FetchRequest& request) {
  try {
    return download_and_hand_over(request);
  } catch (const std::exception& e) {
    return fail(SyncError::io_text(std::string("the download failed: ") + e.what()));
  }
}

std::string outcome_text(const Result<void>& outcome) {
  if (outcome) return "Ok(())";
  return "Err(" + sync_error_text(outcome.error()) + ")";
}

// A download that brings nothing for the fetch timeout has failed its readers by then: it ends
// too, rather than hold a place that a reader in line waits for.
AgentTimeouts download_timeouts() {
  AgentTimeouts timeouts = request_timeouts;
  timeouts.read = std::chrono::duration_cast<std::chrono::milliseconds>(cloud::fetch_timeout());
  return timeouts;
}

}  // namespace

std::shared_ptr<FetchContext> make_fetch_context(ApiClient api) {
  Clock& clock = api.down ? *api.down->clock : system_clock();
  api.agent = std::make_shared<HttpAgent>(download_timeouts());
  return std::make_shared<FetchContext>(std::move(api), clock);
}

void on_fetch_data(const cloud::FetchCallbackInfo& info) {
  if (od_debugging()) {
    od_debug("fetch asked");
    od_debug("ctx " + hex_address(info.context) + ", identity " + std::to_string(info.identity.size()) +
             " bytes, path " + (info.path.empty() ? "false" : "true"));
  }
  if (info.context == nullptr) end_process("a placeholder fetch came without its context");
  std::shared_ptr<FetchContext> context;
  try {
    context = static_cast<FetchContext*>(info.context)->shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    end_process("a placeholder fetch came with a context that has ended");
  }
  auto [id, sha] = ondemand::parse_identity(info.identity);
  FetchRequest request{std::move(id),
                       std::move(sha),
                       info.path,
                       info.connection_key,
                       info.transfer_key,
                       info.request_key,
                       info.file_size > 0 ? info.file_size : 0,
                       info.required_offset > 0 ? info.required_offset / kHandOverBlock * kHandOverBlock : 0,
                       info.required_offset,
                       info.required_length,
                       std::move(context)};
  if (od_debugging()) {
    od_debug("fetch " + request.id + " from " + std::to_string(request.start) + " (" +
             std::to_string(request.required_offset) + ", " + std::to_string(request.required_length) + "))");
  }
  FetchContext& serving_context = *request.context;
  if (take_a_raising_place(serving_context)) {
    serve_fetch(std::move(request), false);
    give_raising_place_back(serving_context);
    return;
  }
  // A request in line for a serving thread has not stalled: the layer holds its timer until the
  // download starts, so that readers queued behind slow but live downloads do not fail. It is
  // told so before any thread can take the request.
  auto waited = std::make_shared<bool>(false);
  const std::int64_t connection_key = request.connection_key;
  const std::int64_t transfer_key = request.transfer_key;
  serving_context.serving.run(
      [request = std::move(request), waited]() mutable { serve_fetch(std::move(request), *waited); },
      [&] {
        *waited = true;
        (void)cloud::report_waiting(connection_key, transfer_key);
      });
}

void stop_fetches(FetchContext& context) {
  {
    std::lock_guard lock(context.running_mutex);
    context.stopped = true;
  }
  if (context.api.agent) context.api.agent->stop();
}

void serve_fetch(FetchRequest request, bool waited) {
  FetchContext& context = *request.context;
  take_a_place(context);
  if (waited)
    (void)cloud::report_progress(request.connection_key, request.transfer_key, request.file_size, request.start);
  Result<void> outcome = download_caught(request);
  if (od_debugging()) od_debug("fetch " + request.id + " done: " + outcome_text(outcome));
  give_place_back(context);
  if (!outcome) {
    (void)transfer_data(request, {}, true, request.required_offset > 0 ? request.required_offset : 0);
  }
}

Result<void> transfer_buffered(const FetchRequest& request, std::int64_t total, std::string& buffer,
                               std::int64_t& offset, bool last) {
  const std::size_t n = last ? buffer.size() : buffer.size() / kHandOverBlock * kHandOverBlock;
  if (n == 0) return {};
  if (auto handed = transfer_data(request, std::span<const char>(buffer.data(), n), false, offset); !handed)
    return fail(ondemand::hresult_error(handed.error()));
  offset += static_cast<std::int64_t>(n);
  buffer.erase(0, n);
  // After the file's last piece the request has ended: there is nothing left to report on.
  if (offset < total) (void)cloud::report_progress(request.connection_key, request.transfer_key, total, offset);
  return {};
}

Result<void> transfer_data(const FetchRequest& request, std::span<const char> data, bool failed, std::int64_t offset) {
  cloud::TransferPiece piece{request.connection_key,
                             request.transfer_key,
                             request.request_key,
                             failed ? cloud::TransferStatus::Failure : cloud::TransferStatus::Success,
                             data,
                             offset};
  return cloud::transfer(piece);
}

void redehydrate_later(std::filesystem::path path, Clock& clock) {
  clock.sleep_for(kRedehydrateDelay);
  // The identity's sha is the base row's content it was marked in sync with.
  auto facts = ondemand::placeholder_state(path);
  if (!facts) return;
  (void)ondemand::dehydrate_placeholder(path, facts->sha);
}

}  // namespace vostal
