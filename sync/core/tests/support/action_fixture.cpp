// The Session-on-a-fake-drive fixture of the action and transfer tests.
#include "support/action_fixture.h"

#include "lib/paths.h"

namespace vostal::testing {

namespace fs = std::filesystem;

// The drive is started first because the config below takes both of its URLs. XDG_DATA_HOME is
// pointed at the test's folder so that the home trash of trash_home() is made there.
void ActionFixture::SetUp() {
  ASSERT_TRUE(drive.start());
  use_utc_time_zone();
  data_home_.emplace("XDG_DATA_HOME", (dir_ / "share").string());

  Config config;
  config.root = root();
  config.server = drive.tokenless_url();
  config.account = drive.account_url();
  config.device = "Office PC";
  config.lang = "en";
  config.system_trash = false;
  config.state_folder = state_folder();
  fs::create_directories(root() / ".vostal-tmp");
  // The session gets the fixture's FakeClock, so it reads the fixed time the fixture holds until a
  // test moves the clock.
  auto opened = open_session(std::move(config), system_file_system(), clock);
  ASSERT_TRUE(opened) << sync_error_text(opened.error());
  session_.emplace(std::move(*opened));
}

// Restores the environment and closes the session, both before the fixture and its temporary
// folder are destroyed.
void ActionFixture::TearDown() {
  data_home_.reset();
  session_.reset();
}

// Afterwards the drive and the state database agree. The row takes the id the drive gave, the byte
// count and the SHA-256 of the bytes, so a plan sees the file as already listed. A failed upsert
// marks the test failed, but the row is still returned.
RemoteEntry ActionFixture::seed_drive(const std::string& path, const std::string& bytes, double mtime) {
  std::string id = drive.put_file(path, bytes, mtime);
  RemoteEntry row{id, path, bytes.size(), mtime, sha_of(bytes)};
  EXPECT_TRUE(session().db.remote_upsert(row));
  return row;
}

// When the stat fails, the test is marked failed and the fact has size 0 and mtime 0.
LocalFact ActionFixture::write_local(const std::string& path, const std::string& bytes) {
  fs::path full = local_path(root(), path);
  write_file(full, bytes);
  auto st = stat_local(system_file_system(), full);
  EXPECT_TRUE(st);
  return LocalFact{full.string(), st ? st->size : 0, st ? st->mtime : 0};
}

void ActionFixture::seed_base(const std::string& path, const std::string& id, const std::string& bytes,
                              const LocalFact& fact) {
  EXPECT_TRUE(
      session().db.base_upsert(BaseEntry{path, id, sha_of(bytes), fact.size, static_cast<std::int64_t>(fact.mtime)}));
}

// Gives nullopt both for a missing row and for a failed lookup; only the failed lookup fails the
// test.
std::optional<BaseEntry> ActionFixture::base(const std::string& path) {
  auto row = session().db.base_by_path(path);
  EXPECT_TRUE(row);
  return row ? *row : std::nullopt;
}

std::optional<RemoteEntry> ActionFixture::remote(const std::string& path) {
  auto row = session().db.remote_by_path(path);
  EXPECT_TRUE(row);
  return row ? *row : std::nullopt;
}

// Runs the real apply_item on this session with the fixture's report. Each progress line is
// appended to `lines` in the order it comes.
Result<void> ActionFixture::apply(const PlanItem& item) {
  return apply_item(session(), item, report, [this](const std::string& line) { lines.push_back(line); });
}

}  // namespace vostal::testing
