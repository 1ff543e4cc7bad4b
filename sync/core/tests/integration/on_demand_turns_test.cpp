// Turns of a sync folder with files on demand on, on two computers through the fake drive:
// placing, serving, pinning, freeing, touched placeholders and switching files on demand off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "cloud/cloud_fetch.h"
#include "cloud/cloud_layer.h"
#include "ondemand/files_on_demand_folder.h"
#include "ondemand/placeholders.h"
#include "ondemand/serve_fetch.h"
#include "ondemand/support.h"
#include "ondemand/sync_root.h"
#include "platform/host_facts.h"
#include "support/fake_on_demand.h"
#include "support/temp_dir.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;
using ondemand::placeholder_state;

// Runs against the real FilesOnDemandFolder wrapped in a FakeOnDemand, with free space scripted
// through free_space(); skipped where user extended attributes cannot be used.
class OnDemandTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cloud::placeholders_work_in(data.path())) GTEST_SKIP() << "no user extended attributes here";
    // Set before the computers and the registry exist, so per-user data found through
    // XDG_DATA_HOME lands in the temp dir.
    setenv("XDG_DATA_HOME", (data / "xdg").c_str(), 1);
    // Optional so the computers are built only after the skip check and the environment change.
    computers.emplace();
    Computer& a = computers->a;
    on_demand = std::make_shared<FakeOnDemand>(std::make_shared<FilesOnDemandFolder>());
    a.session().on_demand = on_demand;
    auto registry = cloud::SyncRootRegistry::for_user();
    ASSERT_TRUE(registry);
    cloud::SyncRootRecord record;
    record.id = "vostal!" + user_sid_text() + "!a";
    record.path = a.root();
    ASSERT_TRUE(registry->register_root(record));
    a.change_config([](Config& c) { c.on_demand = true; });
    // Fetch requests for a's placeholders are answered by on_fetch_data through this context; the
    // fixture keeps its shared_ptr so the raw pointer given to connect_root stays valid.
    context = make_fetch_context(clone_api(a.session().api));
    auto key = cloud::connect_root(a.root(), on_fetch_data, context.get());
    ASSERT_TRUE(key) << sync_error_text(key.error());
    add_connected_root(a.root());
    connection = SyncRootConnection{a.root(), *key, context, nullptr};
    // Connected with files on demand on, so turns place placeholders rather than fetching.
    a.session().on_demand_connected = true;
  }
  void TearDown() override { disconnect_sync_root(std::move(connection)); }
  // Replaces the free space the switch-off sees.
  void free_space(std::uint64_t bytes) {
    // Captures bytes by value; it answers every later free-space question.
    on_demand->free_as = [bytes](const fs::path&) -> Result<std::uint64_t> { return bytes; };
  }

  void pin(const fs::path& path, cloud::PinState state) {
    auto handle = cloud::PlaceholderHandle::open(path, cloud::HandleAccess::Exclusive);
    ASSERT_TRUE(handle) << path;
    ASSERT_TRUE(cloud::set_pin_state(*handle, state));
  }

  // On failure records a test failure and returns an empty Report, so callers can still read its
  // counts.
  Report turn_a() {
    auto report = computers->a.turn();
    EXPECT_TRUE(report) << sync_error_text(report.error());
    return report.value_or(Report{});
  }

  TempDir data;
  std::optional<TwoComputers> computers;
  std::shared_ptr<FetchContext> context;
  std::optional<SyncRootConnection> connection;
  // Files on demand of computer a: our layer, with the free space as the test says.
  std::shared_ptr<FakeOnDemand> on_demand;
};

// Three files of 13, 14 and 9 bytes.
const Tree kTree = {{"docs/a.txt", "alpha content"}, {"docs/b.txt", "bravo content!"}, {"top.txt", "top level"}};

TEST_F(OnDemandTurnsTest, DriveFilesArriveAsPlaceholdersAndServeTheirBytes) {
  Computer& b = computers->b;
  Computer& a = computers->a;
  b.lay_out(kTree);
  ASSERT_TRUE(b.turn());
  Report placed = turn_a();
  EXPECT_EQ(placed.placed, 3u);
  EXPECT_EQ(placed.fetched, 0u);
  for (const auto& [path, content] : kTree) {
    auto facts = placeholder_state(a.root() / path);
    ASSERT_TRUE(facts) << path;
    EXPECT_TRUE(facts->dehydrated) << path;
    // Dehydrated, yet each shows the drive's full size.
    EXPECT_EQ(fs::file_size(a.root() / path), content.size());
  }
  // Asking for up to 100 bytes from offset 0 returns the 13 there are, served through the fetch
  // callback.
  auto opened = cloud::open_read(a.root() / "docs" / "a.txt", 0, 100);
  ASSERT_TRUE(opened) << sync_error_text(opened.error());
  EXPECT_EQ(opened->bytes(), "alpha content");
  // Nothing changed in the drive through all this.
  EXPECT_TRUE(quiet(turn_a()));
  EXPECT_EQ(computers->drive_tree(), kTree);
}

TEST_F(OnDemandTurnsTest, PinningFetchesAndUnpinningFrees) {
  Computer& a = computers->a;
  computers->b.lay_out(kTree);
  ASSERT_TRUE(computers->b.turn());
  turn_a();
  pin(a.root() / "docs", cloud::PinState::Pinned);
  // Cleared so the progress search sees this turn only.
  a.progress.clear();
  Report pinned = turn_a();
  // Pinning docs brings down its two files; top.txt stays dehydrated.
  EXPECT_EQ(pinned.fetched, 2u);
  EXPECT_NE(std::find(a.progress.begin(), a.progress.end(), "Fetching docs/a.txt"), a.progress.end());
  EXPECT_FALSE(placeholder_state(a.root() / "docs" / "a.txt")->dehydrated);
  EXPECT_FALSE(placeholder_state(a.root() / "docs" / "b.txt")->dehydrated);
  EXPECT_TRUE(placeholder_state(a.root() / "top.txt")->dehydrated);

  pin(a.root() / "docs", cloud::PinState::Unpinned);
  Report unpinned = turn_a();
  // Unpinning frees the same two without touching the drive.
  EXPECT_EQ(unpinned.freed, 2u);
  EXPECT_TRUE(placeholder_state(a.root() / "docs" / "a.txt")->dehydrated);
  EXPECT_EQ(computers->drive_tree(), kTree);
}

TEST_F(OnDemandTurnsTest, TouchedPlaceholderIsHashedFromItsContentNeverFromHoles) {
  Computer& a = computers->a;
  computers->b.lay_out(kTree);
  ASSERT_TRUE(computers->b.turn());
  turn_a();
  const fs::path p = a.root() / "top.txt";
  // Access and modify times both set 1000 s before settled_unix_seconds, which takes the
  // placeholder out of sync.
  const timespec times[2] = {{settled_unix_seconds - 1000, 0}, {settled_unix_seconds - 1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  ASSERT_FALSE(placeholder_state(p)->in_sync);
  // Three turns, none sending anything or reporting a problem, so the touched file settles rather
  // than looking changed.
  for (int i = 0; i < 3; ++i) {
    Report r = turn_a();
    EXPECT_EQ(r.sent, 0u);
    EXPECT_TRUE(r.problems.empty());
  }
  // The plan read the file's real content, which is the drive's: nothing was sent.
  EXPECT_FALSE(placeholder_state(p)->dehydrated);
  EXPECT_EQ(read_file(p), "top level");
  EXPECT_EQ(computers->drive_tree(), kTree);
}

TEST_F(OnDemandTurnsTest, SwitchingOffNeedsRoomThenRevertsEverything) {
  Computer& a = computers->a;
  // 600,000 + 700,000 = 1,300,000 bytes to bring down.
  const Tree big = {{"docs/a.bin", std::string(600'000, 'a')}, {"b.bin", std::string(700'000, 'b')}};
  computers->b.lay_out(big);
  ASSERT_TRUE(computers->b.turn());
  EXPECT_EQ(turn_a().placed, 2u);
  a.change_config([](Config& c) { c.on_demand = false; });

  free_space(1'000'000'000);
  auto refused = a.turn();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Message);
  // 1,300,000 bytes shows as 0.0 GB and 1,000,000,000 free as 1.0 GB; refused although 1.0 GB
  // exceeds 1.3 MB, so the need includes more than the files.
  EXPECT_EQ(refused.error().text,
            "Turning off files on demand brings every file to this computer: 0.0 GB more, and this disk has 1.0 GB "
            "free. Make room, or keep files on demand on.");
  EXPECT_TRUE(placeholder_state(a.root() / "b.bin")->dehydrated);
  EXPECT_FALSE(a.session().reverted);

  // 1,300,000 + 1,073,741,824 free is enough, and the same turn reverts everything.
  free_space(1'300'000 + (1ull << 30));
  Report reverted = turn_a();
  EXPECT_TRUE(a.session().reverted);
  for (const auto& [path, content] : big) {
    // No placeholder state left: plain files with the drive's content, and the docs folder plain
    // as well.
    EXPECT_FALSE(placeholder_state(a.root() / path)) << path;
    EXPECT_EQ(read_file(a.root() / path), content) << path;
  }
  EXPECT_FALSE(placeholder_state(a.root() / "docs"));
  EXPECT_EQ(computers->drive_tree(), big);
  (void)reverted;
}

}  // namespace
}  // namespace vostal::testing
