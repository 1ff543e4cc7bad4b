// A fake drive on loopback whose tokens a state folder holds, as after a sign-in:
// the start of the drive client's integration tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/tokens.h"
#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "support/temp_dir.h"

namespace vostal::testing {

// Registers a client at the drive and writes its tokens into the state folder.
Result<void> save_issued_tokens(fake::FakeDrive& drive, const std::filesystem::path& state_folder,
                                const std::string& client_name = "test");

// A sync folder "Sync" and a state folder "app" under `dir`, signed in to the drive as the
// computer "desk", in English, with removals kept out of the desktop's trash.
Result<Config> signed_in_folder_config(fake::FakeDrive& drive, const std::filesystem::path& dir);

class SignedInDriveTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The drive's addresses and the signed-in state folder; every other key at its default.
  Config drive_config() const;

  fake::FakeDrive drive;
  TempDir state;
};

}  // namespace vostal::testing
