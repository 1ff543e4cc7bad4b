// The browser sign-in, step by step: listener, registration, proof keys,
// authorize page, waiting for the callback, code exchange, tokens.json.
#include "auth/sign_in.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/tokens.h"
#include "auth/callback.h"
#include "auth/loopback_listener.h"
#include "auth/pkce.h"
#include "ground/url_text.h"

namespace vostal {

namespace {

using nlohmann::json;

// 1u << 20 is 1048576 bytes; a chunk that would carry the body past it is refused.
constexpr std::size_t answer_cap = 1u << 20;

// Collects an answer, and stops it once the request's whole time is up.
class LimitedSink final : public AnswerSink {
 public:
  explicit LimitedSink(Clock::Instant give_up) : give_up_(give_up) {}
  // Each start empties the body, so bytes taken before a later start are not kept with its answer.
  void start(std::uint16_t) override { body_.clear(); }
  bool take(std::string_view bytes) override {
    // The clock is checked only when bytes arrive. The instant comes from system_clock in post,
    // not from the sign-in's Clock, so a test clock does not move it.
    if (system_clock().now() > give_up_) {
      late_ = true;
      return false;
    }
    // Written as a subtraction so the sum cannot wrap; body_ never exceeds the cap. Example: with
    // 1048000 held, a 1000-byte chunk is refused since only 576 remain.
    if (bytes.size() > answer_cap - body_.size()) return false;
    body_.append(bytes);
    return true;
  }
  std::string& body() { return body_; }
  bool late() const { return late_; }

 private:
  Clock::Instant give_up_;
  std::string body_;
  bool late_ = false;
};

// The sign-in's own requests: no client's agent, no bearer, no User-Agent.
class SignInAgent {
 public:
  SignInAgent() : agent_(sign_in_timeouts) {}

  Result<OAuthAnswer> post(std::string url, std::string content_type, std::string body) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = std::move(url);
    request.headers = {"Content-Type: " + content_type, "User-Agent:"};
    request.body = std::move(body);
    LimitedSink sink(system_clock().now() + sign_in_request_limit);
    HttpOutcome outcome = agent_.send(request, sink);
    // Whatever failure the agent gave is replaced by the time limit's text, so the user sees why
    // the answer stopped.
    if (sink.late()) {
      outcome.failure = "no full answer came within " + std::to_string(sign_in_request_limit.count()) + " seconds";
    }
    return oauth_error_text(outcome, std::move(sink.body()));
  }

 private:
  HttpAgent agent_;
};

json json_body(const OAuthAnswer& answer) {
  // Parses without exceptions: text that is not JSON becomes a null value, and text_member then
  // finds no member in it.
  json value = json::parse(answer.body, nullptr, false);
  return value.is_discarded() ? json() : value;
}

std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::string> register_client(SignInAgent& agent, const std::string& account, const std::string& device) {
  json body = {{"client_name", device},
               {"grant_types", {"authorization_code", "refresh_token"}},
               {"redirect_uris", {"http://127.0.0.1/callback"}},
               {"response_types", {"code"}},
               {"token_endpoint_auth_method", "none"}};
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8; the device name is the only free text in the
    // body.
    text = body.dump();
  } catch (const json::exception&) {
    return fail(SyncError::message("This computer's name is not valid text."));
  }
  auto answer = agent.post(account + "/oauth/register", "application/json", std::move(text));
  if (!answer) return fail(answer.error());
  auto client_id = text_member(json_body(*answer), "client_id");
  // A reply without a string client_id is a server error with status 0, since no HTTP status
  // applies.
  if (!client_id) return fail(SyncError::server(0, "vostal did not accept this app"));
  return std::move(*client_id);
}

std::string authorize_address(const std::string& account, const std::string& client_id, const std::string& redirect,
                              const ProofKeys& keys) {
  // State is hex and the challenge uses only base64url characters, so neither needs
  // percent-encoding.
  return account + "/oauth/authorize?response_type=code&client_id=" + percent_encode(client_id) +
         "&redirect_uri=" + percent_encode(redirect) + "&scope=sync&state=" + keys.state +
         "&code_challenge=" + keys.challenge + "&code_challenge_method=S256";
}

// The browser's callback: the code when it belongs to this sign-in.
struct Callback {
  bool accepted = false;
  std::string code;
  std::optional<std::string> error;
};

Callback judge_callback(const CallbackRequest& request, const std::string& state) {
  Callback callback;
  auto sent_state = request.params.find("state");
  auto code = query_code(request);
  // Accepted only with a state equal to this sign-in's and a code. A matching state with no code
  // is refused.
  callback.accepted = sent_state != request.params.end() && sent_state->second == state && code.has_value();
  if (callback.accepted) callback.code = std::move(*code);
  // The error is kept even when the callback is accepted; refusal uses it only for a refused one.
  callback.error = query_error(request);
  return callback;
}

SyncError refusal(const Callback& callback) {
  if (callback.error) {
    return SyncError::message("vostal did not connect this computer (" + shown_error_code(*callback.error) + ").");
  }
  return SyncError::message("The answer from the browser did not belong to this sign-in. Try again.");
}

// Serves the loopback address until the browser comes back to /callback.
Result<std::string> wait_for_browser(LoopbackListener& listener, const std::string& state, const std::string& lang,
                                     Clock& clock, const std::stop_token& stop) {
  // The 600 seconds count from the start of the wait, not from opening the browser.
  const Clock::Instant deadline = clock.now() + browser_deadline;
  for (;;) {
    // Checked once per turn, so a stop takes effect within one 150 ms nap or one request read of
    // up to 5 seconds.
    if (stop.stop_requested()) return fail(SyncError::message(std::string(sign_in_replaced_text)));
    if (clock.now() > deadline) {
      return fail(SyncError::message("Nobody answered in the browser. Try signing in again."));
    }
    std::optional<Socket> connection = listener.accept_connection();
    if (!connection) {
      clock.sleep_for(accept_nap);
      continue;
    }
    // The read shares the sign-in's clock, so a slow peer uses up its own 5 seconds and the
    // deadline still holds.
    CallbackRequest request = parse_callback_request(read_request(*connection, clock));
    // Any other path gets a 404, and the wait goes on under the same deadline.
    if (request.path != "/callback") {
      send_quietly(*connection, http_answer("404 Not Found", ""));
      continue;
    }
    Callback callback = judge_callback(request, state);
    // The page goes out before either return, so the browser shows the outcome even when the
    // sign-in fails.
    send_quietly(*connection, http_answer("200 OK", callback_page(lang, callback.accepted)));
    // A wrong state ends the whole sign-in; no later callback is awaited.
    if (!callback.accepted) return fail(refusal(callback));
    return std::move(callback.code);
  }
}

Result<Tokens> exchange_code(SignInAgent& agent, const std::string& account, const std::string& client_id,
                             const std::string& code, const std::string& redirect, const ProofKeys& keys) {
  std::string form = form_encode({{"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"client_id", client_id},
                                  {"redirect_uri", redirect},
                                  {"code_verifier", keys.verifier}});
  auto answer = agent.post(account + "/oauth/token", "application/x-www-form-urlencoded", std::move(form));
  if (!answer) return fail(answer.error());
  json value = json_body(*answer);
  auto access = text_member(value, "access_token");
  auto refresh = text_member(value, "refresh_token");
  // Both tokens are required; a reply with only one of them stores nothing.
  if (!access || !refresh) return fail(SyncError::server(0, "vostal gave no key"));
  // A line break in a token would add a header to every later request.
  if (!is_token_text(*access) || !is_token_text(*refresh)) {
    return fail(SyncError::server(answer->status, "the account site answered with a token that is not plain text"));
  }
  return Tokens{client_id, std::move(*access), std::move(*refresh)};
}

}  // namespace

Result<OAuthAnswer> oauth_error_text(const HttpOutcome& outcome, std::string body) {
  // With no answer at all, the failure text becomes an Offline error, or "no answer" when there is
  // none.
  if (!outcome.answered()) return fail(SyncError::offline(outcome.failure.value_or("no answer")));
  // An error status is checked before a cut-short body, so a 4xx or 5xx stays a Server error.
  if (outcome.status >= 400) {
    json value = json_body(OAuthAnswer{outcome.status, body});
    auto text = text_member(value, "error_description");
    // error_description is tried before error, and "no reason given" is used when neither is a
    // string.
    if (!text) text = text_member(value, "error");
    return fail(SyncError::server(outcome.status, text.value_or("no reason given")));
  }
  // An answer cut short cannot be trusted to hold what it seems to.
  if (outcome.failure) return fail(SyncError::offline(*outcome.failure));
  return OAuthAnswer{outcome.status, std::move(body)};
}

Result<void> sign_in_loopback(const Config& config, const UrlOpener& open, Clock& clock, std::stop_token stop) {
  // Trailing slashes are removed so appending "/oauth/..." leaves one slash.
  const std::string account = without_trailing_slashes(config.account);
  SignInAgent agent;
  auto listener = LoopbackListener::bind_loopback();
  if (!listener) return fail(listener.error());
  // The same redirect, with the port the system chose, goes into both the authorize address and
  // the code exchange.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";

  auto client_id = register_client(agent, account, config.device);
  if (!client_id) return fail(client_id.error());
  const ProofKeys keys = make_proof_keys();
  // Nothing reports whether a browser opened; the wait's deadline covers a browser that never
  // shows up.
  open(authorize_address(account, *client_id, redirect, keys));

  // Accepting becomes non-blocking only now, right before the wait that naps between attempts.
  if (auto nonblocking = listener->make_nonblocking(); !nonblocking) return fail(nonblocking.error());
  auto code = wait_for_browser(*listener, keys.state, config.lang, clock, stop);
  if (!code) return fail(code.error());
  auto tokens = exchange_code(agent, account, *client_id, *code, redirect, keys);
  if (!tokens) return fail(tokens.error());
  // The tokens are written only after every step has succeeded; saving them gives the sign-in's
  // result.
  return save_tokens(*tokens, config.app_folder());
}

}  // namespace vostal
