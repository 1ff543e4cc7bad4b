// Starting the fake drive and signing in without a browser.
#include "support/signed_in_drive.h"

namespace vostal::testing {

// The client name is what the drive registers. Its client id, access token and refresh token are
// saved into the state folder, as a sign-in would leave them.
Result<void> save_issued_tokens(fake::FakeDrive& drive, const std::filesystem::path& state_folder,
                                const std::string& client_name) {
  const fake::IssuedTokens issued = drive.issue_tokens(client_name);
  return save_tokens({issued.client_id, issued.access, issued.refresh}, state_folder);
}

Result<Config> signed_in_folder_config(fake::FakeDrive& drive, const std::filesystem::path& dir) {
  Config config;
  config.root = dir / "Sync";
  config.server = drive.server_url();
  config.account = drive.account_url();
  config.device = "desk";
  config.lang = "en";
  config.system_trash = false;
  config.state_folder = dir / "app";
  // Both folders are created up front. A failure to save the tokens is handed back in place of the
  // config.
  std::filesystem::create_directories(config.root);
  std::filesystem::create_directories(config.state_folder);
  if (auto saved = save_issued_tokens(drive, config.state_folder, "desk"); !saved)
    return std::unexpected(saved.error());
  return config;
}

// ASSERT ends SetUp on failure, so no test body runs against a drive that did not start or a state
// folder without tokens.
void SignedInDriveTest::SetUp() {
  ASSERT_TRUE(drive.start());
  ASSERT_TRUE(save_issued_tokens(drive, state.path()));
}

// Unlike signed_in_folder_config, this sets no sync root, device or language and creates no
// folders.
Config SignedInDriveTest::drive_config() const {
  Config config;
  config.server = drive.server_url();
  config.account = drive.account_url();
  config.state_folder = state.path();
  return config;
}

}  // namespace vostal::testing
