// libcurl behind the agents: handle pool, per-request options, time-outs
// measured as waits without progress, and the answer pushed into a sink.
// Each request runs on its handle's own multi stack: libcurl waits on the socket
// (and on its own timers) for no longer than the time left to the request's limits,
// which are checked here, so a request that waits for data wakes only for data or
// for a limit.
#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ground/ascii.h"
#include "ground/url_text.h"
#include "platform/clock.h"

namespace vostal {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("vostal: the HTTP library could not start\n", stderr);
      std::abort();
    }
  });
}

// Idle handles kept beyond this are closed with their connections.
constexpr std::size_t most_idle_handles = 16;
// The receive buffer: each call of the body callback brings at most this much.
constexpr long receive_buffer_bytes = 65'536;

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      std::fputs("vostal: out of memory\n", stderr);
      std::abort();
    }
    list = grown;
  }
};

bool has_header(const std::vector<std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& line) {
    return line.size() > name.size() && line[name.size()] == ':' && starts_with_no_case(line, name);
  });
}

// Everything one transfer's callbacks share.
struct Transfer {
  CURL* curl = nullptr;
  const AgentTimeouts* timeouts = nullptr;
  AnswerSink* sink = nullptr;
  RequestBody* stream = nullptr;
  std::uint64_t upload_length = 0;
  std::uint16_t status = 0;
  bool started = false;
  bool stopped_by_sink = false;
  std::optional<std::string> timed_out;
  Clock::Instant began{};
  Clock::Instant last_progress{};
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;

  void mark_progress() { last_progress = system_clock().now(); }

  // Before libcurl's first report nothing has been sent yet.
  bool sending() const { return static_cast<std::uint64_t>(std::max<curl_off_t>(last_up, 0)) < upload_length; }
  Clock::Duration progress_limit() const { return sending() ? timeouts->write : timeouts->read; }

  // Whether a limit has run out at `now`; the reason goes into timed_out.
  bool over_limit(Clock::Instant now) {
    if (timeouts->whole.count() > 0 && now - began >= timeouts->whole) {
      auto seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeouts->whole).count());
      timed_out = "no full answer came within " + seconds + " seconds";
      return true;
    }
    const auto limit = progress_limit();
    if (now - last_progress < limit) return false;
    auto seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    timed_out =
        sending() ? "nothing could be sent for " + seconds + " seconds" : "nothing came for " + seconds + " seconds";
    return true;
  }

  // The time from `now` until the nearest limit runs out.
  Clock::Duration time_to_limit(Clock::Instant now) const {
    Clock::Duration left = last_progress + progress_limit() - now;
    if (timeouts->whole.count() > 0) left = std::min(left, began + timeouts->whole - now);
    return left;
  }

  void start_answer() {
    if (started) return;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 999) return;  // interim answers (100 Continue) are not the answer
    started = true;
    status = static_cast<std::uint16_t>(code);
    sink->start(status);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    t->start_answer();
  } else {
    t->sink->header(line);
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->start_answer();
  if (!t->sink->take(std::string_view(data, size * count))) {
    t->stopped_by_sink = true;
    return 0;
  }
  return size * count;
}

std::size_t on_upload_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = t->stream->read(buffer, size * count);
  // A paced body may have slept in read(); that was no stall of the connection.
  t->mark_progress();
  return n;
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin == SEEK_SET && offset == 0 && t->stream->rewind()) return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_CANTSEEK;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* t = static_cast<Transfer*>(user);
  Clock::Instant now = system_clock().now();
  if (down_now != t->last_down || up_now != t->last_up) {
    t->last_down = down_now;
    t->last_up = up_now;
    t->last_progress = now;
  }
  return t->over_limit(now) ? 1 : 0;
}

constexpr std::string_view stopped_text = "the request was stopped";

// A wait of at least a millisecond and at most what poll takes.
int wait_milliseconds(Clock::Duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 1, INT_MAX));
}

// Runs the transfer to its end. The caller's limits are checked after every wait, and
// each wait lasts until the socket is ready, libcurl's own timeout or the nearest limit.
CURLcode run_transfer(CURL* curl, CURLM* multi, Transfer& t, std::atomic<std::uint64_t>& wakes,
                      const std::atomic<bool>& stopped) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    if (stopped.load(std::memory_order_acquire)) {
      t.timed_out = std::string(stopped_text);
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
      }
      break;
    }
    const Clock::Instant now = system_clock().now();
    if (t.over_limit(now)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, wait_milliseconds(t.time_to_limit(now)), nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    wakes.fetch_add(1, std::memory_order_relaxed);
  }
  curl_multi_remove_handle(multi, curl);
  return result;
}

}  // namespace

struct HttpAgent::Handle {
  CURL* curl;
  CURLM* multi;
  Handle() : curl(curl_easy_init()), multi(curl_multi_init()) {
    if (!curl || !multi) {
      std::fputs("vostal: the HTTP library could not make a handle\n", stderr);
      std::abort();
    }
  }
  ~Handle() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

HttpAgent::HttpAgent(AgentTimeouts timeouts) : timeouts_(timeouts) { init_curl_once(); }

HttpAgent::~HttpAgent() = default;

std::unique_ptr<HttpAgent::Handle> HttpAgent::check_out() {
  std::unique_ptr<Handle> handle;
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      handle = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!handle) handle = std::make_unique<Handle>();
  std::lock_guard lock(pool_mutex_);
  busy_.push_back(handle.get());
  return handle;
}

void HttpAgent::check_in(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(pool_mutex_);
  std::erase(busy_, handle.get());
  if (idle_.size() < most_idle_handles && !stopped_.load()) idle_.push_back(std::move(handle));
}

void HttpAgent::stop() {
  std::lock_guard lock(pool_mutex_);
  stopped_.store(true, std::memory_order_release);
  // A wait that began before the flag was set ends now; one after it sees the flag first.
  for (Handle* handle : busy_) curl_multi_wakeup(handle->multi);
}

HttpOutcome HttpAgent::send(const HttpRequest& request, AnswerSink& sink) {
  auto handle = check_out();
  CURL* curl = handle->curl;
  // Resetting keeps the handle's open connections; only the options go.
  curl_easy_reset(curl);

  Transfer t;
  t.curl = curl;
  t.timeouts = &timeouts_;
  t.sink = &sink;
  t.mark_progress();
  t.began = t.last_progress;

  HeaderList headers;
  for (const auto& line : request.headers) headers.add(line);
  // The body goes at once, without waiting for "100 Continue".
  headers.add("Expect:");
  if (request.method == HttpMethod::Post && !has_header(request.headers, "Content-Type")) {
    headers.add("Content-Type:");
  }

  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_text);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  if (request.method == HttpMethod::Get) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.stream) {
    t.stream = request.stream.get();
    t.upload_length = request.stream->length();
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_upload_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_upload_seek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.upload_length));
  } else {
    t.upload_length = request.body.size();
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode code = run_transfer(curl, handle->multi, t, wakes_, stopped_);
  if (code == CURLE_OK) t.start_answer();

  HttpOutcome outcome;
  outcome.status = t.status;
  outcome.stopped_by_sink = t.stopped_by_sink;
  if (code != CURLE_OK && !t.stopped_by_sink) {
    if (code == CURLE_ABORTED_BY_CALLBACK && t.timed_out) {
      outcome.failure = *t.timed_out;
    } else {
      outcome.failure = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    }
  }
  // The handle's option pointers refer to this frame: clear them before it goes back.
  curl_easy_reset(curl);
  check_in(std::move(handle));
  return outcome;
}

bool BufferSink::take(std::string_view bytes) {
  if (bytes.size() > cap_ - body_.size()) {
    over_cap_ = true;
    return false;
  }
  body_.append(bytes);
  return true;
}

std::string without_trailing_slashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(name);
    out.push_back('=');
    out += percent_encode(value);
  }
  return out;
}

}  // namespace vostal
