// Fetching and reading the version notice over the sync side's HTTP agent.
#include "update/version_notice.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "api/http.h"
#include "lib/ascii.h"

namespace vostal {

namespace {

using std::chrono::steady_clock;

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Collects the body up to the cap and remembers the Location of the answer it belongs to.
class NoticeSink final : public AnswerSink {
 public:
  explicit NoticeSink(std::size_t cap) : body_(cap) {}

  void header(std::string_view line) override {
    // Each answer (an interim one too) begins with its status line.
    if (starts_with_no_case(line, "HTTP/")) location_.reset();
    constexpr std::string_view kLocation = "location:";
    if (!starts_with_no_case(line, kLocation)) return;
    std::string_view value = line.substr(kLocation.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    location_ = std::string(value);
  }
  void start(std::uint16_t status) override { body_.start(status); }
  bool take(std::string_view bytes) override { return body_.take(bytes); }

  const std::string& body() const { return body_.body(); }
  const std::optional<std::string>& location() const { return location_; }

 private:
  BufferSink body_;
  std::optional<std::string> location_;
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The address a Location leads to from `from` (it may be relative); none unless it is an
// http or https address.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a relative address on top of an absolute one resolves it.
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return std::nullopt;
  std::string_view kind(scheme.text);
  if (kind != "http" && kind != "https") return std::nullopt;
  CurlText whole;
  if (curl_url_get(url.get(), CURLUPART_URL, &whole.text, 0) != CURLUE_OK) return std::nullopt;
  return std::string(whole.text);
}

}  // namespace

std::string version_notice_address(std::string_view site) {
  return without_trailing_slashes(std::string(site)) + "/download/version.json";
}

std::optional<std::string> fetch_notice_body(const std::string& address, const NoticeFetchLimits& limits) {
  const auto deadline = steady_clock::now() + limits.whole;
  std::string current = address;
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // A fresh agent per request: nothing lives on past the attempt, and each request gets
    // only what is left of the attempt's time.
    HttpAgent agent(AgentTimeouts{left, left, left, left});
    NoticeSink sink(limits.most_body_bytes);
    HttpOutcome outcome = agent.send(HttpRequest{HttpMethod::Get, current, {}, {}, {}}, sink);
    if (outcome.failure || outcome.stopped_by_sink || !outcome.answered()) return std::nullopt;
    if (is_redirect(outcome.status)) {
      if (redirects >= limits.most_redirects || !sink.location()) return std::nullopt;
      auto next = redirect_target(current, *sink.location());
      if (!next) return std::nullopt;
      current = std::move(*next);
      continue;
    }
    if (outcome.status >= 400) return std::nullopt;
    return sink.body();
  }
}

std::optional<VersionNotice> read_version_notice(std::string_view body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto built = value.find("built");
  auto commit = value.find("commit");
  if (built == value.end() || commit == value.end()) return std::nullopt;
  if (!built->is_string() || !commit->is_string()) return std::nullopt;
  return VersionNotice{built->get<std::string>(), commit->get<std::string>()};
}

std::optional<std::string> newer_build(const VersionNotice& notice, std::string_view own_commit,
                                       std::string_view own_built) {
  if (notice.commit.empty()) return std::nullopt;
  if (own_commit.starts_with(notice.commit)) return std::nullopt;
  // Build times of this form sort by byte in time order; an equal time is no newer.
  if (!(notice.built > own_built)) return std::nullopt;
  return notice.built;
}

}  // namespace vostal
