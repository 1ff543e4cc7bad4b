// A bare loopback HTTP server for tests that need the exact bytes a client
// sent (bodies, headers) or an answer the fake drive does not give (redirects).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vostal::testing {

struct RecordedRequest {
  std::string method;
  std::string path;  // as sent, before decoding
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case

  bool has_header(const std::string& name) const;
  std::string header(const std::string& name) const;
};

struct CannedAnswer {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpRecorder {
 public:
  HttpRecorder();  // listens on 127.0.0.1 at once, answering 200 "{}"
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  // Every request whose path starts with `path_prefix` gets this answer from now on.
  void answer(const std::string& path_prefix, CannedAnswer answer);
  std::vector<RecordedRequest> requests() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vostal::testing
