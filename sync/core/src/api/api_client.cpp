// Building the drive client, its request forms, and the authorized request
// with its one token renewal.
#include "api/api_client.h"

#include <sys/stat.h>

#include <cerrno>

#include "ground/url_text.h"
#include "lib/json_reader.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// A body of borrowed bytes, paced through the up throttle when one is given.
class BorrowedBody final : public RequestBody {
 public:
  // up_ is declared before reader_, so it is initialised first, and reader_ can bind to *up_. The
  // shared pointer keeps that throttle alive for as long as the reader uses it.
  BorrowedBody(std::span<const char> bytes, std::shared_ptr<Throttle> up)
      : length_(bytes.size()), up_(std::move(up)), reader_(bytes, up_ ? *up_ : unpaced()) {}

  std::uint64_t length() const override { return length_; }
  std::size_t read(char* buffer, std::size_t size) override { return reader_.read(buffer, size); }
  // Always reports success, because the borrowed bytes can be read again from the start.
  bool rewind() override {
    reader_.rewind();
    return true;
  }

 private:
  // A rate of 0 never waits; curl asks for no more than a step at a time anyway.
  static Throttle& unpaced() {
    // A single rate-0 throttle, shared by every unpaced body for the life of the process.
    static Throttle none(0);
    return none;
  }

  std::uint64_t length_;
  std::shared_ptr<Throttle> up_;
  ThrottledReader reader_;
};

// Statuses whose answer goes back to the caller; the rest are settled here.
bool given_back(std::uint16_t status) { return status != 401 && (status < 500 || status == 507); }

// Passes the body on only when the answer is one the caller gets.
class GateSink final : public AnswerSink {
 public:
  explicit GateSink(AnswerSink& inner) : inner_(inner) {}
  void header(std::string_view line) override { inner_.header(line); }
  void start(std::uint16_t status) override {
    open_ = given_back(status);
    if (open_) inner_.start(status);
  }
  bool take(std::string_view bytes) override { return open_ ? inner_.take(bytes) : true; }

 private:
  AnswerSink& inner_;
  bool open_ = false;
};

// Every kept-back status except 401 ends as an offline error that names the status.
SyncError server_answered(std::uint16_t status) {
  return SyncError::offline("the server answered " + std::to_string(status));
}

// With no tokens this gives no header at all. The access token is copied under the lock because
// another thread may be renewing it.
std::optional<std::string> bearer_header(const ApiClient& client) {
  if (!client.tokens) return std::nullopt;
  std::lock_guard lock(client.tokens->mutex);
  return "Bearer " + client.tokens->tokens.access;
}

// Only a definite ENOENT counts as missing; any other lstat failure counts as present. lstat looks
// at a symlink itself, not at its target.
bool tokens_file_missing(const fs::path& home) {
  struct stat st {};
  return ::lstat((home / tokens_file_name).c_str(), &st) != 0 && errno == ENOENT;
}

// With duplicate keys the last one wins, so {"a":1,"a":2} gives the value 2.
const json::Value* last_member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& member : object.members) {
    if (member.key == key) found = &member.value;
  }
  return found;
}

// Asks the account site for a new access token; the caller holds the tokens lock.
Result<void> renew_tokens(const ApiClient& client, Tokens& held) {
  // No Authorization header: the request is authorised by the refresh token in the form body.
  OutgoingRequest out = new_request(client.agent, HttpMethod::Post, renewal_url(client), std::nullopt);
  out.request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  out.request.body =
      form_encode({{"grant_type", "refresh_token"}, {"refresh_token", held.refresh}, {"client_id", held.client_id}});
  BufferSink sink(small_answer_cap);
  HttpOutcome outcome = out.agent->send(out.request, sink);
  if (!outcome.answered()) return fail(SyncError::offline(outcome.failure.value_or("no answer")));
  // A 400 or 401 from the account site means the refresh token was refused, so the user is treated
  // as signed out.
  if (outcome.status == 400 || outcome.status == 401) return fail(SyncError::signed_out());
  if (outcome.status >= 400) return fail(server_answered(outcome.status));
  // A failure after an answered status below 400 means the body broke off partway.
  if (outcome.failure) return fail(SyncError::offline(*outcome.failure));
  if (sink.over_cap()) return fail(SyncError::offline("the answer was too large"));
  // Our own reader: its error texts never quote the body, which holds secrets.
  auto value = json::parse(sink.body());
  if (!value) return fail(SyncError::offline(value.error().text()));
  // If the answer is not an object, both lookups stay null and the check below reports signed out.
  const json::Value* access = value->type == json::Type::Object ? last_member(*value, "access_token") : nullptr;
  const json::Value* refresh = value->type == json::Type::Object ? last_member(*value, "refresh_token") : nullptr;
  if (!access || access->type != json::Type::String || !refresh || refresh->type != json::Type::String) {
    return fail(SyncError::signed_out());
  }
  // A line break in a token would add a header to every later request.
  if (!is_token_text(access->text) || !is_token_text(refresh->text)) {
    return fail(SyncError::server(outcome.status, "the account site answered with a token that is not plain text"));
  }
  // The client id is carried over from the held tokens; only the two tokens are new.
  Tokens renewed{held.client_id, access->text, refresh->text};
  auto stored = store_renewed_tokens(renewed, held.refresh, client.home);
  if (!stored) {
    // The account site has taken the old refresh token back: only the new one works from now.
    if (!stored.error().is(ErrorKind::SignedOut)) held = std::move(renewed);
    return fail(stored.error());
  }
  // held takes whatever store_renewed_tokens gave back, which is not necessarily the renewed value
  // built above.
  held = std::move(*stored);
  return {};
}

// After a 401 to `sent`: adopt a token renewed meanwhile, here or by another
// process, or renew it. Holds the tokens lock throughout.
Result<void> settle_unauthorized(const ApiClient& client, const std::string& sent) {
  // The lock puts renewals one after another. Threads that got a 401 for the same token wait here,
  // and once the first has renewed, the header check below sends the rest straight back to retry.
  std::lock_guard lock(client.tokens->mutex);
  Tokens& held = client.tokens->tokens;
  // sent is the full header value. If held has changed since that request, the retry simply uses
  // the new token.
  if ("Bearer " + held.access != sent) return {};
  // The user signed out: renewing would bring the sign-in back.
  if (tokens_file_missing(client.home)) return fail(SyncError::signed_out());
  // A refresh token on disk that differs from the held one means another process has renewed, so
  // it is adopted without a request.
  if (auto on_disk = load_tokens(client.home); on_disk && on_disk->refresh != held.refresh) {
    held = std::move(*on_disk);
    return {};
  }
  return renew_tokens(client, held);
}

// The held tokens, each replaced by "…" wherever the text quotes it.
std::string without_held_tokens(const ApiClient& client, std::string text) {
  // Searching resumes just past the inserted text, so a token is never found inside a replacement.
  // For example, "x TOKEN TOKEN" becomes "x … …".
  constexpr std::string_view hidden = "…";
  if (!client.tokens) return text;
  Tokens held;
  {
    std::lock_guard lock(client.tokens->mutex);
    held = client.tokens->tokens;
  }
  for (const std::string& token : {held.access, held.refresh}) {
    // An empty token would match at every position of the text, so it is skipped.
    if (token.empty()) continue;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + hidden.size())) {
      text.replace(at, token.size(), hidden);
    }
  }
  return text;
}

}  // namespace

Result<ApiClient> make_api_client(const Config& config, Clock& clock) {
  ApiClient client;
  client.server = without_trailing_slashes(config.server);
  client.home = config.app_folder();
  std::optional<Tokens> tokens = load_tokens(client.home);
  // Without stored tokens, only a server URL containing "/k/" is accepted; any other fails as
  // signed out before an agent is created.
  if (!tokens && client.server.find("/k/") == std::string::npos) return fail(SyncError::signed_out());
  client.agent = std::make_shared<HttpAgent>(request_timeouts);
  // A second agent with its own timeouts; changes_request takes whichever agent it is given.
  client.poll_agent = std::make_shared<HttpAgent>(poll_timeouts);
  if (tokens) {
    // Paths get the "/sync" prefix only when there are tokens; without tokens, the upload and file
    // URLs have no prefix.
    client.prefix = "/sync";
    client.tokens = std::make_shared<SharedTokens>();
    client.tokens->tokens = std::move(*tokens);
  }
  client.account = without_trailing_slashes(config.account);
  // Empty when the config has no pair.
  client.there = config.pair ? config.pair->there : std::string();
  client.up = std::make_shared<Throttle>(rate_from_kbps(config.up_kbps), clock);
  client.down = std::make_shared<Throttle>(rate_from_kbps(config.down_kbps), clock);
  return client;
}

// For example, "." gives "%2E", and an id "a/b" stays a single segment.
std::string path_segment(std::string_view id) {
  // "." and ".." would be taken as steps through the path, not as names.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return percent_encode(id);  // a "/" in an id must not split the segment
}

std::string endpoint_url(const ApiClient& client, std::string_view path) { return client.server + std::string(path); }

std::string upload_start_url(const ApiClient& client) { return client.server + client.prefix + "/upload/start"; }

// at is the byte offset of the piece, passed in the query.
std::string upload_piece_url(const ApiClient& client, std::string_view upload_id, std::uint64_t at) {
  return client.server + client.prefix + "/upload/" + path_segment(upload_id) + "?at=" + std::to_string(at);
}

std::string upload_finish_url(const ApiClient& client, std::string_view upload_id) {
  return client.server + client.prefix + "/upload/" + path_segment(upload_id) + "/finish";
}

std::string file_url(const ApiClient& client, std::string_view file_id) {
  return client.server + client.prefix + "/f/" + path_segment(file_id);
}

std::string renewal_url(const ApiClient& client) { return client.account + "/oauth/token"; }

OutgoingRequest new_request(std::shared_ptr<HttpAgent> agent, HttpMethod method, std::string url,
                            const std::optional<std::string>& authorization) {
  OutgoingRequest out{std::move(agent), {}};
  out.request.method = method;
  out.request.url = std::move(url);
  if (authorization) out.request.headers.push_back("Authorization: " + *authorization);
  return out;
}

// nlohmann's dump throws on a string that is not valid UTF-8. The text is built once here, and
// every call of the builder reuses it.
Result<RequestBuilder> json_post_request(const ApiClient& client, std::string url, const nlohmann::json& body) {
  std::string text;
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(SyncError::io_text("a name is not valid UTF-8 text"));
  }
  // The builder is called again on each attempt with the header current at that time, so a retry
  // after renewal carries the new token.
  return [agent = client.agent, url = std::move(url), text = std::move(text)](const auto& authorization) {
    OutgoingRequest out = new_request(agent, HttpMethod::Post, url, authorization);
    out.request.headers.push_back("Content-Type: application/json");
    out.request.body = text;
    return out;
  };
}

RequestBuilder get_request(const ApiClient& client, std::string url, const QueryPairs& query) {
  if (!query.empty()) url += "?" + form_encode(query);
  return [agent = client.agent, url = std::move(url)](const auto& authorization) {
    return new_request(agent, HttpMethod::Get, url, authorization);
  };
}

// The agent comes from the caller, so a long-poll agent can be used here with its own timeouts.
RequestBuilder changes_request(std::shared_ptr<HttpAgent> agent, std::string url, std::int64_t cursor,
                               std::uint32_t wait) {
  url += "?" + form_encode({{"cursor", std::to_string(cursor)}, {"wait", std::to_string(wait)}});
  return [agent = std::move(agent), url = std::move(url)](const auto& authorization) {
    return new_request(agent, HttpMethod::Get, url, authorization);
  };
}

RequestBuilder range_get_request(const ApiClient& client, std::string url, std::uint64_t start) {
  return [agent = client.agent, url = std::move(url), start](const auto& authorization) {
    OutgoingRequest out = new_request(agent, HttpMethod::Get, url, authorization);
    // A start of 0 sends no Range header and asks for the whole file; for example, 4096 gives
    // "Range: bytes=4096-".
    if (start > 0) out.request.headers.push_back("Range: bytes=" + std::to_string(start) + "-");
    return out;
  };
}

// piece is a span of bytes the builder does not own, so they must outlive every request it builds.
RequestBuilder piece_request(const ApiClient& client, std::string url, std::span<const char> piece) {
  return [agent = client.agent, up = client.up, url = std::move(url), piece](const auto& authorization) {
    OutgoingRequest out = new_request(agent, HttpMethod::Post, url, authorization);
    out.request.headers.push_back("Content-Type: application/octet-stream");
    // Either way the length goes ahead of the body, so it is never sent chunked.
    bool paced = up && up->rate.load(std::memory_order_relaxed) > 0;
    out.request.stream = std::make_shared<BorrowedBody>(piece, paced ? up : nullptr);
    return out;
  };
}

RequestBuilder empty_post_request(const ApiClient& client, std::string url) {
  return [agent = client.agent, url = std::move(url)](const auto& authorization) {
    return new_request(agent, HttpMethod::Post, url, authorization);
  };
}

// Allows at most one renewal. After a first 401 the tokens are settled and the loop runs again; a
// second 401, or any 401 when there are no tokens, means signed out.
Result<Answer> authorized_request(const ApiClient& client, const RequestBuilder& builder, AnswerSink& sink) {
  bool renewal_allowed = client.tokens != nullptr;
  for (;;) {
    std::optional<std::string> header = bearer_header(client);
    OutgoingRequest out = builder(header);
    // A new gate for each attempt: the body of a kept-back answer is dropped, so the sink gets
    // only the body of the answer returned.
    GateSink gate(sink);
    HttpOutcome outcome = out.agent->send(out.request, gate);
    if (!outcome.answered()) return fail(SyncError::offline(outcome.failure.value_or("no answer")));
    if (given_back(outcome.status)) return Answer{outcome.status, outcome.failure, outcome.stopped_by_sink};
    if (outcome.status != 401) return fail(server_answered(outcome.status));
    if (!renewal_allowed) return fail(SyncError::signed_out());
    // header is always set here, because renewal is allowed only when tokens exist.
    if (auto settled = settle_unauthorized(client, *header); !settled) return fail(settled.error());
    renewal_allowed = false;
  }
}

Result<JsonAnswer> send_read_json(const ApiClient& client, const RequestBuilder& builder, std::size_t cap,
                                  const nlohmann::json::parser_callback_t& take) {
  BufferSink sink(cap);
  auto answer = authorized_request(client, builder, sink);
  if (!answer) return fail(answer.error());
  // cap >> 20 gives whole MiB, so a cap of 8388608 is reported as 8.
  if (sink.over_cap()) {
    return fail(SyncError::server(answer->status, "the answer was larger than " + std::to_string(cap >> 20) +
                                                      " MiB, more than any such answer should be"));
  }
  // A body that broke off yields the status with a null value, and parsing is skipped.
  if (answer->body_failure) return JsonAnswer{answer->status, nullptr};
  // allow_exceptions is false, so a parse error gives a discarded value, which is then turned into
  // null.
  nlohmann::json value = nlohmann::json::parse(sink.body(), take, false);
  if (value.is_discarded()) value = nullptr;
  // The error text goes on to the user as a problem or a status; a drive that quotes the request's
  // token back must not have it shown.
  if (auto error = value.is_object() ? value.find("error") : value.end(); error != value.end() && error->is_string()) {
    *error = without_held_tokens(client, error->get<std::string>());
  }
  return JsonAnswer{answer->status, std::move(value)};
}

Result<JsonAnswer> post_json(const ApiClient& client, std::string_view path, const nlohmann::json& body) {
  auto builder = json_post_request(client, endpoint_url(client, path), body);
  if (!builder) return fail(builder.error());
  auto answer = send_read_json(client, *builder);
  if (!answer) return answer;
  // A 200 answer that is not a JSON object is taken to have come from something other than the
  // service.
  if (answer->first == 200 && !answer->second.is_object()) return fail(not_from_service_error());
  return answer;
}

Result<nlohmann::json> get_json(const ApiClient& client, std::string_view path, const QueryPairs& query,
                                std::size_t cap, const nlohmann::json::parser_callback_t& take) {
  auto answer = send_read_json(client, get_request(client, endpoint_url(client, path), query), cap, take);
  if (!answer) return fail(answer.error());
  auto& [status, value] = *answer;
  // Any status other than 200 becomes a server error, with the answer's "error" text when it has
  // one.
  if (status != 200) return fail(SyncError::server(status, answer_error_text(value)));
  if (!value.is_object()) return fail(not_from_service_error());
  return std::move(value);
}

// Used for error answers; "no reason given" covers a null value, a non-object answer, or an
// "error" that is not a string.
std::string answer_error_text(const nlohmann::json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("error");
    if (it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  return "no reason given";
}

SyncError not_from_service_error() {
  return SyncError::offline("the answer did not come from vostal; a network sign-in page, perhaps");
}

}  // namespace vostal
