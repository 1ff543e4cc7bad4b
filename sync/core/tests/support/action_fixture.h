// A sync folder's Session against a fake drive on loopback, for tests of single actions and
// transfers: real temporary folders, a real state.db, a fixed clock and the home trash in the test's folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/session.h"
#include "fake_drive/fake_drive.h"
#include "platform/clock.h"
#include "scan/local_scan.h"
#include "support/content_hash.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal::testing {

class ActionFixture : public ::testing::Test {
 protected:
  // 2026-03-05 12:00:00 UTC; the tests run with TZ=UTC.
  static constexpr std::int64_t kMarch5 = 1'772'712'000'000'000'000;

  void SetUp() override;
  void TearDown() override;

  Session& session() { return *session_; }
  std::filesystem::path root() const { return dir_ / "Sync"; }
  std::filesystem::path state_folder() const { return dir_ / "app"; }
  std::filesystem::path trash_home() const { return dir_ / "share" / "Trash"; }

  // The drive gets the file and the state database its listing row, as after a refresh.
  RemoteEntry seed_drive(const std::string& path, const std::string& bytes, double mtime = 1'700'000'000.0);
  // A file in the sync folder, and the fact a scan would give of it.
  LocalFact write_local(const std::string& path, const std::string& bytes);
  void seed_base(const std::string& path, const std::string& id, const std::string& bytes, const LocalFact& fact);
  std::optional<BaseEntry> base(const std::string& path);
  std::optional<RemoteEntry> remote(const std::string& path);

  // Carries out the item on the fixed clock; progress lines go to `lines`.
  Result<void> apply(const PlanItem& item);

  fake::FakeDrive drive;
  Report report;
  std::vector<std::string> lines;
  FakeClock clock{kMarch5};

 private:
  TempDir dir_;
  std::optional<Session> session_;
  std::optional<ScopedEnv> data_home_;
};

}  // namespace vostal::testing
