// HTTP agents over libcurl: kept-alive connections shared by every copy of a
// client, per-agent time-outs without progress, answers pushed into a sink.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostal {

// Each limit is a wait without progress; there is no limit on a whole request.
struct AgentTimeouts {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds read{120'000};   // waiting for data from the server
  std::chrono::milliseconds write{120'000};  // waiting to send data
  std::chrono::milliseconds whole{0};        // the whole request, connecting included; 0: none
};

inline constexpr const char* user_agent_text = "vostal-sync/0.2.0";

// A request body read piece by piece, of a length fixed up front (never chunked).
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  virtual std::uint64_t length() const = 0;
  // Copies up to `size` bytes; 0 at the end.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Starts again from the first byte; false when that is impossible.
  virtual bool rewind() = 0;
};

enum class HttpMethod : std::uint8_t { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // A POST sends `stream` when set, else `body` (empty for an empty POST).
  std::string body;
  std::shared_ptr<RequestBody> stream;
};

// Receives one answer: its status once the headers are in, then the body.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // Each header line of each answer as it arrives, before start() of that answer.
  virtual void header(std::string_view /*line*/) {}
  virtual void start(std::uint16_t /*status*/) {}
  // false stops the transfer; the sink keeps the reason.
  virtual bool take(std::string_view bytes) = 0;
};

// A sink that drops the body.
class DiscardSink final : public AnswerSink {
 public:
  bool take(std::string_view) override { return true; }
};

// Collects the body in memory up to a cap; past it the body counts as unreadable.
class BufferSink final : public AnswerSink {
 public:
  explicit BufferSink(std::size_t cap) : cap_(cap) {}
  void start(std::uint16_t) override {
    body_.clear();
    over_cap_ = false;
  }
  bool take(std::string_view bytes) override;
  const std::string& body() const { return body_; }
  bool over_cap() const { return over_cap_; }

 private:
  std::size_t cap_;
  std::string body_;
  bool over_cap_ = false;
};

struct HttpOutcome {
  std::uint16_t status = 0;            // 0: no answer came
  std::optional<std::string> failure;  // the transport's description, before or during the body
  bool stopped_by_sink = false;        // the sink refused part of the body
  bool answered() const { return status != 0; }
};

// One agent: a pool of libcurl handles, each keeping its own connections open.
// A handle serves one request at a time, so the agent is safe across threads.
class HttpAgent {
 public:
  explicit HttpAgent(AgentTimeouts timeouts);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends the request and pushes the answer into the sink; never follows redirects.
  HttpOutcome send(const HttpRequest& request, AnswerSink& sink);
  const AgentTimeouts& timeouts() const { return timeouts_; }
  // Waits for the network that ended, over every request so far: a request waiting for
  // its answer ends a wait only when data comes or a limit runs out.
  std::uint64_t wakes() const { return wakes_.load(std::memory_order_relaxed); }
  // Ends the requests under way at once and fails every later one: the agent's owner is going,
  // and nothing it waits for may outlast it (a stalled server included).
  void stop();

  struct Handle;

 private:
  std::unique_ptr<Handle> check_out();
  void check_in(std::unique_ptr<Handle> handle);

  AgentTimeouts timeouts_;
  std::atomic<std::uint64_t> wakes_{0};
  std::atomic<bool> stopped_{false};
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Handle>> idle_;
  std::vector<Handle*> busy_;  // checked out: stop() wakes their waits
};

// The address without trailing '/', so that paths can be appended to it.
std::string without_trailing_slashes(std::string address);

// name=value pairs joined by '&', each side escaped.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vostal
