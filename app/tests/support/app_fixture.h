// One application handle over a temporary state folder, with a fake shell and a
// scripted worker body: the start of most application tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app.h"
#include "lib/config.h"
#include "support/recording_ports.h"
#include "support/scripted_worker.h"
#include "support/temp_dir.h"

namespace vostal::testing {

// A config.json for the state folder: the sync folder `root`, a server that is never
// called, every other key at its default.
Config app_config(const std::filesystem::path& state_folder, const std::filesystem::path& root);
// Writes a sign-in into tokens.json of the state folder (nobody checks it without a drive).
void write_test_tokens(const std::filesystem::path& state_folder);
// Writes the meta key "started" into the state folder's state.db.
void mark_started(const std::filesystem::path& state_folder);

// This user's home folder as the password database gives it: the home folder when HOME is not set.
std::filesystem::path password_database_home();

// Looks at the condition every 20 ms of real time until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits in real time until no worker runs (its slot in `Shared` is empty).
bool wait_until_no_worker(App& app, std::chrono::milliseconds limit = std::chrono::seconds(10));

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes config.json (its `root` a folder of its own) and gives what it wrote.
  Config set_up(const std::string& lang = "en", bool alerts = true);
  // config.json, tokens.json and "started": everything a start needs.
  void set_up_signed_in();

  TempDir state;
  TempDir sync_folder;
  FakeShell shell;
  ScriptedWorker worker;
  std::shared_ptr<App> app;
};

}  // namespace vostal::testing
