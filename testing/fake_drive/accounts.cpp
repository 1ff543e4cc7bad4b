// OAuth for public clients on the fake account site: registration, the
// authorize redirect to a loopback callback, and the token endpoint with
// PKCE S256 and refresh-token rotation.
#include "fake_drive/accounts.h"

#include <cctype>

#include "fake_drive/hashing.h"

namespace vostal::fake {
namespace {

// Returns the value of the last field with this name, or an empty string when the name is absent.
// A repeated field therefore cannot bring in a second value unnoticed; the last one replaces the
// earlier ones.
std::string field(const FormFields& fields, const std::string& name) {
  auto range = fields.equal_range(name);
  std::string value;
  for (auto it = range.first; it != range.second; ++it) value = it->second;  // the last one wins
  return value;
}

// Builds the error body of the token and registration endpoints: the fixed "error" code beside a
// readable "error_description".
Answer oauth_error(int status, const std::string& error, const std::string& description) {
  return {status, {{"error", error}, {"error_description", description}}};
}

// Only a loopback callback may receive a code: anything else would hand the
// code to whoever owns that address.
bool is_loopback_callback(const std::string& uri) {
  const std::string start = "http://127.0.0.1:";
  if (uri.compare(0, start.size(), start) != 0) return false;
  std::size_t at = start.size();
  std::size_t digits = 0;
  while (at < uri.size() && uri[at] >= '0' && uri[at] <= '9') ++at, ++digits;
  return digits > 0 && digits <= 5 && uri.substr(at) == "/callback";
}

// Percent-encodes every byte except letters, digits and "-._~", using upper-case hex. For example,
// a space becomes "%20" and "/" becomes "%2F".
std::string query_escape(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
  return out;
}

}  // namespace

Answer Accounts::register_client(const std::string& body) {
  // Parsing does not throw here. A body that is not JSON gives a value that is not an object, so
  // it falls into the 400 answer below.
  nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("client_name") || !request["client_name"].is_string()) {
    return oauth_error(400, "invalid_client_metadata", "client_name is required");
  }
  // A request that leaves out the auth method counts as "none"; any other method is refused.
  if (request.value("token_endpoint_auth_method", "none") != "none") {
    return oauth_error(400, "invalid_client_metadata", "only public clients are served");
  }
  std::string id = "c" + random_token(8);
  clients_[id] = request["client_name"].get<std::string>();
  // The answer echoes the registered metadata with the new client_id added.
  nlohmann::json answer = request;
  answer["client_id"] = id;
  return {201, answer};
}

std::variant<std::string, Answer> Accounts::authorize(const FormFields& query) {
  AuthorizeRecord record{field(query, "client_id"),
                         field(query, "redirect_uri"),
                         field(query, "state"),
                         field(query, "code_challenge"),
                         field(query, "code_challenge_method"),
                         field(query, "scope"),
                         {}};
  // An unknown client or a bad redirect_uri gets a direct Answer and no redirect, because there is
  // no address to send the user back to. These refusals also leave last_authorize untouched.
  if (clients_.count(record.client_id) == 0) {
    return oauth_error(400, "invalid_client", "unknown client_id");
  }
  if (!is_loopback_callback(record.redirect_uri)) {
    return oauth_error(400, "invalid_request", "redirect_uri must be http://127.0.0.1:PORT/callback");
  }
  std::string back = record.redirect_uri + "?";
  // An error set through authorize_error comes before the request's own checks, so it can force an
  // error redirect even for an otherwise valid request.
  if (!authorize_error.empty()) {
    last_authorize = record;
    return back + "error=" + query_escape(authorize_error) + "&state=" + query_escape(record.state);
  }
  // A 43-character challenge is the unpadded base64url form of a 32-byte SHA-256 digest, which is
  // what S256 sends.
  if (field(query, "response_type") != "code" || record.code_challenge_method != "S256" ||
      record.code_challenge.size() != 43) {
    last_authorize = record;
    return back + "error=invalid_request&state=" + query_escape(record.state);
  }
  // Only a request that passes every check stores a code. That code can later be spent once by
  // authorization_code_grant.
  record.code = random_token(16);
  codes_[record.code] = record;
  last_authorize = record;
  return back + "code=" + record.code + "&state=" + query_escape(record.state);
}

Answer Accounts::token(const FormFields& form) {
  std::string grant_type = field(form, "grant_type");
  // Any other grant_type, or a missing one, gets unsupported_grant_type.
  if (grant_type == "authorization_code") return authorization_code_grant(form);
  if (grant_type == "refresh_token") return refresh_grant(form);
  return oauth_error(400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
}

Answer Accounts::authorization_code_grant(const FormFields& form) {
  auto found = codes_.find(field(form, "code"));
  if (found == codes_.end()) return oauth_error(400, "invalid_grant", "unknown or used code");
  AuthorizeRecord record = found->second;
  codes_.erase(found);  // a code is good for one exchange, right or wrong
  // The code is already spent by this point. A request with the wrong client, wrong redirect or
  // wrong verifier cannot be retried with the same code.
  if (field(form, "client_id") != record.client_id) {
    return oauth_error(400, "invalid_grant", "the code belongs to another client");
  }
  if (field(form, "redirect_uri") != record.redirect_uri) {
    return oauth_error(400, "invalid_grant", "redirect_uri differs from the authorize request");
  }
  // PKCE S256: the hash of the verifier, in base64url, must equal the challenge stored at
  // authorize time.
  if (sha256_base64url(field(form, "code_verifier")) != record.code_challenge) {
    return oauth_error(400, "invalid_grant", "code_verifier does not match the challenge");
  }
  IssuedTokens tokens = grant(record.client_id);
  return {200,
          {{"access_token", tokens.access},
           {"refresh_token", tokens.refresh},
           {"token_type", "Bearer"},
           {"expires_in", 3600},
           {"scope", "sync"}}};
}

Answer Accounts::refresh_grant(const FormFields& form) {
  auto found = refresh_.find(field(form, "refresh_token"));
  // A refresh token sent by a client other than its owner gets the same answer as an unknown
  // token, and it is not spent.
  if (found == refresh_.end() || found->second != field(form, "client_id")) {
    return oauth_error(400, "invalid_grant", "unknown refresh token");
  }
  std::string client_id = found->second;
  refresh_.erase(found);  // rotation: the old refresh token is spent
  IssuedTokens tokens = grant(client_id);
  // Only successful refreshes are counted. This answer, unlike the code grant, has no scope.
  ++renewals;
  return {200,
          {{"access_token", tokens.access},
           {"refresh_token", tokens.refresh},
           {"token_type", "Bearer"},
           {"expires_in", 3600}}};
}

IssuedTokens Accounts::grant(const std::string& client_id) {
  // The prefixes keep the kinds of token apart: client ids start with "c", access tokens with "a"
  // and refresh tokens with "r".
  IssuedTokens tokens{client_id, "a" + random_token(16), "r" + random_token(16)};
  access_.insert(tokens.access);
  refresh_[tokens.refresh] = client_id;
  return tokens;
}

// Registers a client and grants its tokens in one step, without going through authorize or the
// token endpoint.
IssuedTokens Accounts::issue(const std::string& client_name) {
  std::string id = "c" + random_token(8);
  clients_[id] = client_name;
  return grant(id);
}

bool Accounts::access_valid(const std::string& bearer) const {
  const std::string scheme = "Bearer ";
  // The scheme must be exactly "Bearer " with that case and one space; anything else is rejected
  // before the token is looked up.
  if (bearer.compare(0, scheme.size(), scheme) != 0) return false;
  return access_.count(bearer.substr(scheme.size())) != 0;
}

nlohmann::json Accounts::to_json() const {
  // Pending codes, last_authorize, renewals and authorize_error are not part of the saved state. A
  // code issued before a save cannot be exchanged after from_json.
  return {{"clients", clients_}, {"access", access_}, {"refresh", refresh_}, {"version", version_notice}};
}

void Accounts::from_json(const nlohmann::json& state) {
  // Each key is read with at(), so a state without one of the four keys throws and nothing more is
  // read from it.
  clients_ = state.at("clients").get<std::map<std::string, std::string>>();
  access_ = state.at("access").get<std::set<std::string>>();
  refresh_ = state.at("refresh").get<std::map<std::string, std::string>>();
  version_notice = state.at("version").get<std::string>();
}

}  // namespace vostal::fake
