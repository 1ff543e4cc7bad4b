// The account side of the fake service: registered clients, authorization
// codes with their PKCE challenge, and access and refresh tokens.
// Not locked itself: the service calls it under its one mutex.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "fake_drive/drive_model.h"
#include "fake_drive/fake_drive.h"

namespace vostal::fake {

using FormFields = std::multimap<std::string, std::string>;

class Accounts {
 public:
  Answer register_client(const std::string& body);
  // The redirect address (with code or error) for a good request; an Answer for a refused one.
  std::variant<std::string, Answer> authorize(const FormFields& query);
  Answer token(const FormFields& form);

  IssuedTokens issue(const std::string& client_name);
  bool access_valid(const std::string& bearer) const;
  void expire_access() { access_.clear(); }
  void revoke_refresh() { refresh_.clear(); }

  std::size_t renewals = 0;
  std::optional<AuthorizeRecord> last_authorize;
  std::string authorize_error;
  std::string version_notice =
      R"({"built":"2026-11-21T06:45:04Z","commit":"0000000000000000000000000000000000000000"})";

  nlohmann::json to_json() const;
  void from_json(const nlohmann::json& state);

 private:
  IssuedTokens grant(const std::string& client_id);
  Answer authorization_code_grant(const FormFields& form);
  Answer refresh_grant(const FormFields& form);

  std::map<std::string, std::string> clients_;    // client id → name
  std::map<std::string, AuthorizeRecord> codes_;  // unused codes
  std::set<std::string> access_;                  // live access tokens
  std::map<std::string, std::string> refresh_;    // live refresh token → client id
};

}  // namespace vostal::fake
