// The drive client of one folder: addresses, the stored sign-in, the agents
// and throttles its copies share, and the one place HTTP outcomes become errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/http.h"
#include "api/throttle.h"
#include "api/tokens.h"
#include "ground/error.h"
#include "lib/config.h"
#include "platform/clock.h"

namespace vostal {

// The sign-in shared by every copy of a client; a renewal happens under its lock.
struct SharedTokens {
  std::mutex mutex;
  Tokens tokens;
};

struct ApiClient {
  std::string server;                     // without trailing '/'
  std::string account;                    // without trailing '/'
  std::filesystem::path home;             // holds tokens.json
  std::string there;                      // the pair's drive folder; empty for the sync folder
  std::shared_ptr<HttpAgent> agent;       // every request but the long poll
  std::shared_ptr<HttpAgent> poll_agent;  // change-feed requests that wait
  std::string prefix;                     // "/sync" with a sign-in, empty without
  std::shared_ptr<Throttle> up;
  std::shared_ptr<Throttle> down;
  std::shared_ptr<SharedTokens> tokens;  // null for a client without sign-in
};
// A plain copy is a client for another thread: it shares agents, throttles and tokens.

inline constexpr AgentTimeouts request_timeouts{std::chrono::seconds(20), std::chrono::seconds(120),
                                                std::chrono::seconds(120)};
inline constexpr AgentTimeouts poll_timeouts{std::chrono::seconds(20), std::chrono::seconds(80),
                                             std::chrono::seconds(120)};

// How large a JSON answer may grow before it is refused, by kind. Each cap is what the
// largest answer of that kind from a working drive needs, with room to spare, so that a
// broken or hostile drive cannot make the client buffer hundreds of megabytes.
//
// Small answers (service information, a computer folder, a move, a removal, an upload step,
// a token renewal, any error): a few paths and texts at most.
inline constexpr std::size_t small_answer_cap = 1u << 20;
// A listing page: at most 5000 entries of an id, a path of at most 1000 bytes, a 64-digit sha
// and two numbers, some 1.2 kB each when every byte of the path is written out; 6 MB in all.
inline constexpr std::size_t list_page_answer_cap = 16u << 20;
// A change-feed answer: as many events as a listing page has entries, each with two paths.
inline constexpr std::size_t feed_answer_cap = 32u << 20;
// The folder list comes whole in one answer: room for some half a million folders at the
// paths' common lengths.
inline constexpr std::size_t folder_list_answer_cap = 64u << 20;

// Builds the client from the settings; SignedOut without a sign-in unless the
// server address allows that ("/k/").
Result<ApiClient> make_api_client(const Config& config, Clock& clock = system_clock());

// Addresses.
std::string endpoint_url(const ApiClient& client, std::string_view path);
std::string upload_start_url(const ApiClient& client);
std::string upload_piece_url(const ApiClient& client, std::string_view upload_id, std::uint64_t at);
std::string upload_finish_url(const ApiClient& client, std::string_view upload_id);
std::string file_url(const ApiClient& client, std::string_view file_id);
std::string renewal_url(const ApiClient& client);
// An id from the server as exactly one path segment.
std::string path_segment(std::string_view id);

// One request, formed on one of the client's agents.
struct OutgoingRequest {
  std::shared_ptr<HttpAgent> agent;
  HttpRequest request;
};

// Forms the request anew for each sending, given the Authorization value or none.
using RequestBuilder = std::function<OutgoingRequest(const std::optional<std::string>& authorization)>;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

OutgoingRequest new_request(std::shared_ptr<HttpAgent> agent, HttpMethod method, std::string url,
                            const std::optional<std::string>& authorization);
// Fails (Io) only for a body whose texts are not UTF-8.
Result<RequestBuilder> json_post_request(const ApiClient& client, std::string url, const nlohmann::json& body);
RequestBuilder get_request(const ApiClient& client, std::string url, const QueryPairs& query);
RequestBuilder changes_request(std::shared_ptr<HttpAgent> agent, std::string url, std::int64_t cursor,
                               std::uint32_t wait);
// Range "bytes=<start>-" only when start is above 0.
RequestBuilder range_get_request(const ApiClient& client, std::string url, std::uint64_t start);
// The piece is borrowed for as long as the builder is used.
RequestBuilder piece_request(const ApiClient& client, std::string url, std::span<const char> piece);
RequestBuilder empty_post_request(const ApiClient& client, std::string url);

// An answer whose body went into the caller's sink.
struct Answer {
  std::uint16_t status = 0;
  std::optional<std::string> body_failure;  // the body broke off (transport text)
  bool stopped_by_sink = false;
};

// Sends with the bearer token, renews it once on 401, and sorts the outcome:
// below 400, 4xx and 507 come back; 5xx is Offline; no answer is Offline.
// The sink sees only the answer that is given back.
Result<Answer> authorized_request(const ApiClient& client, const RequestBuilder& builder, AnswerSink& sink);

using JsonAnswer = std::pair<std::uint16_t, nlohmann::json>;

// authorized_request with the body read as JSON; an unreadable body is null. A body past
// `cap` is a Server error. `take`, when given, sees the body's values as they are read and
// may leave them out of the answer (nlohmann's parser callback).
Result<JsonAnswer> send_read_json(const ApiClient& client, const RequestBuilder& builder,
                                  std::size_t cap = small_answer_cap,
                                  const nlohmann::json::parser_callback_t& take = nullptr);
// POST of the body to server + path; a 200 answer must be an object.
Result<JsonAnswer> post_json(const ApiClient& client, std::string_view path, const nlohmann::json& body);
// GET of server + path with the query; only 200 with an object is an answer.
Result<nlohmann::json> get_json(const ApiClient& client, std::string_view path, const QueryPairs& query = {},
                                std::size_t cap = small_answer_cap,
                                const nlohmann::json::parser_callback_t& take = nullptr);

std::string answer_error_text(const nlohmann::json& answer);
SyncError not_from_service_error();

}  // namespace vostal
