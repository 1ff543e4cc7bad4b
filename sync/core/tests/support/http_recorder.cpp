// The recording test server on cpp-httplib.
#include "support/http_recorder.h"

#include <httplib.h>

#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vostal::testing {

// Shared between the recorder and the server's threads. The handler and the listener hold a raw
// pointer to it. It stays valid because the destructor stops the server and joins the listener
// before the unique_ptr frees it. `mutex` guards `requests` and `answers`.
struct HttpRecorder::State {
  httplib::Server server;
  std::thread listener;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::vector<std::pair<std::string, CannedAnswer>> answers;
};

namespace {

// Casts to unsigned char before std::tolower, because a negative char there is undefined
// behaviour. Only ASCII letters change.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The stored names are already lower case, so only the asked name needs lowering; "Content-Type"
// and "content-type" match alike.
bool RecordedRequest::has_header(const std::string& name) const { return headers.count(lower(name)) > 0; }

// The multimap's find gives one of the values when a header repeats. An absent header and an empty
// value both come back as "", which has_header tells apart.
std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

HttpRecorder::HttpRecorder() : state_(std::make_unique<State>()) {
  // Runs on the server's threads, so the lock covers both recording the request and choosing the
  // answer.
  auto handler = [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    RecordedRequest recorded{request.method, request.target, request.body, {}};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace(lower(name), value);
    state->requests.push_back(std::move(recorded));
    // Every registered prefix is tried, so the last matching one wins and a later answer()
    // overrides an earlier one. With no match, the default CannedAnswer goes out: 200, "{}",
    // application/json. The prefix is tested against request.path, while the recorded path is
    // request.target.
    CannedAnswer chosen;
    for (const auto& [prefix, canned] : state->answers) {
      if (request.path.rfind(prefix, 0) == 0) chosen = canned;
    }
    response.status = chosen.status;
    for (const auto& [name, value] : chosen.headers) response.set_header(name, value);
    response.set_content(chosen.body, chosen.content_type);
  };
  // The ".*" pattern routes every GET and POST path here; requests with other methods are neither
  // recorded nor answered by this handler.
  state_->server.Get(".*", handler);
  state_->server.Post(".*", handler);
  // Lets the system choose a free port; a negative result means nothing was bound.
  state_->port = state_->server.bind_to_any_port("127.0.0.1");
  if (state_->port < 0) throw std::runtime_error("the recorder cannot listen on 127.0.0.1");
  // listen_after_bind blocks until stop(), hence its own thread.
  state_->listener = std::thread([s = state_.get()] { s->server.listen_after_bind(); });
}

HttpRecorder::~HttpRecorder() {
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

std::string HttpRecorder::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void HttpRecorder::answer(const std::string& path_prefix, CannedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers.emplace_back(path_prefix, std::move(answer));
}

std::vector<RecordedRequest> HttpRecorder::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace vostal::testing
