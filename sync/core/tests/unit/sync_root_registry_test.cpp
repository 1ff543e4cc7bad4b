// The per-user sync-root registry on a real file: persistence, overlap refusals and lookups.
#include "cloud/sync_root_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_facts.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;
using cloud::SyncRootRecord;
using cloud::SyncRootRegistry;

// Fixture that makes four folders under a fresh temporary folder, because registration refuses
// paths that do not exist. "Root/deep/er/still" also creates Root/deep, which the overlap and
// lookup tests use.
class SyncRootRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Root", "Root2", "Root/deep/er/still", "Other"}) fs::create_directories(dir / name);
  }

  // Sets every field to a value other than its default, so the equality check after reloading
  // covers each field.
  SyncRootRecord record(const std::string& id, const fs::path& path) {
    SyncRootRecord r;
    r.id = id;
    r.path = path;
    r.display_name = "vostal";
    r.icon = "/usr/bin/vostal,0";
    r.version = "0.2.0";
    r.hydration_policy = 2;
    r.population_policy = 2;
    r.in_sync_policy = 0x101;
    r.allow_pinning = true;
    // The explicit length keeps the embedded NUL, which a C string would cut off. Together with
    // the 0xff byte, this makes the context round-trip as raw bytes rather than as text.
    r.context = std::string("ctx\0\xff", 5);
    return r;
  }

  // Builds a new registry object on the same file for each call, so every check reads what was
  // written to disk rather than state held in memory.
  SyncRootRegistry registry() const { return SyncRootRegistry(dir / "data" / "vostal-cf" / "sync-roots.json"); }

  TempDir dir;
};

TEST_F(SyncRootRegistryTest, RecordsPersistForANewRegistryObject) {
  SyncRootRecord r = record("vostal!S-1-22-1-1000!abc", dir / "Root");
  ASSERT_TRUE(registry().register_root(r));

  auto roots = registry().roots();
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0], r);
  struct stat st {};
  ASSERT_EQ(stat(registry().file().c_str(), &st), 0);
  // 0600 means the owner alone can read and write the registry file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A root nested inside Root, one containing it, and one at the same path under another id are all
// refused. Root2 shares Root's leading letters but is a sibling, so it is accepted.
TEST_F(SyncRootRegistryTest, OverlappingRootsAreRefused) {
  ASSERT_TRUE(registry().register_root(record("vostal!a", dir / "Root")));
  EXPECT_FALSE(registry().register_root(record("vostal!b", dir / "Root" / "deep")));
  EXPECT_FALSE(registry().register_root(record("vostal!c", dir.path())));
  EXPECT_FALSE(registry().register_root(record("vostal!d", dir / "Root")));
  EXPECT_TRUE(registry().register_root(record("vostal!e", dir / "Root2")));
  // The same id again replaces its own record.
  EXPECT_TRUE(registry().register_root(record("vostal!a", dir / "Other")));
  // Only a (now at Other) and e are stored; the refused records left nothing behind.
  auto roots = registry().roots();
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
}

// The result is a failure or an optional record: the first assertion means the lookup itself
// worked, the second that a root matched. Trailing slashes and ".." parts still resolve to Root.
TEST_F(SyncRootRegistryTest, TheRootHoldingAFolderIsFoundByWholeNames) {
  ASSERT_TRUE(registry().register_root(record("vostal!a", dir / "Root")));
  for (const fs::path& inside : {dir / "Root", fs::path((dir / "Root").string() + "/"), dir / "Root/deep/er/still",
                                 dir / "Root/deep/../deep/er"}) {
    auto found = registry().root_holding(inside);
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value()) << inside;
    EXPECT_EQ((*found)->id, "vostal!a");
  }
  // "Ro" and "Root2" begin with the same letters as "Root", but matching goes by whole path
  // components, so neither falls inside it.
  for (const fs::path& outside : {dir / "Root2", dir / "Root2/x", dir.path(), dir / "Ro"}) {
    auto found = registry().root_holding(outside);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value()) << outside;
  }
}

TEST_F(SyncRootRegistryTest, UnregisterRemovesOnlyTheNamedRoot) {
  ASSERT_TRUE(registry().register_root(record("vostal!a", dir / "Root")));
  ASSERT_TRUE(registry().register_root(record("vostal!b", dir / "Root2")));
  // An id that was never registered gives false, and the other records stay.
  EXPECT_FALSE(registry().unregister_root("vostal!zzz"));
  ASSERT_TRUE(registry().unregister_root("vostal!a"));
  auto roots = registry().roots();
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].id, "vostal!b");
}

// An empty id, a relative path and a missing folder are each refused before any registry file
// exists.
TEST_F(SyncRootRegistryTest, BadRecordsAndADamagedFileAreRefused) {
  EXPECT_FALSE(registry().register_root(record("", dir / "Root")));
  EXPECT_FALSE(registry().register_root(record("vostal!a", "relative/path")));
  EXPECT_FALSE(registry().register_root(record("vostal!a", dir / "missing")));

  fs::create_directories(registry().file().parent_path());
  // A file that does not parse makes roots() fail, and register_root refuses instead of starting a
  // fresh list over it.
  write_file(registry().file(), "{not json");
  EXPECT_FALSE(registry().roots());
  EXPECT_FALSE(registry().register_root(record("vostal!a", dir / "Root")));
  EXPECT_EQ(read_file(registry().file()), "{not json");  // never overwritten
}

// The variables are put back afterwards: a later test of this process must not find HOME in a
// folder that is gone.
TEST_F(SyncRootRegistryTest, TheUsersRegistryLivesInItsDataFolder) {
  ScopedEnv home("HOME", dir.path().string());
  {
    // XDG_DATA_HOME wins over HOME while it is set. After this block it is unset, so the path
    // falls back to HOME/.local/share.
    ScopedEnv data_home("XDG_DATA_HOME", (dir / "xdg").string());
    auto r = SyncRootRegistry::for_user();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file(), dir / "xdg" / "vostal-cf" / "sync-roots.json");
  }
  ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
  auto r = SyncRootRegistry::for_user();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file(), dir / ".local/share/vostal-cf/sync-roots.json");
}

TEST(HostFactsTest, SidExecutableAndFreeSpace) {
  // The user id text is the uid after a fixed prefix. A folder that does not exist makes
  // free_space_bytes fail rather than report zero.
  EXPECT_EQ(user_sid_text(), "S-1-22-1-" + std::to_string(getuid()));
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(fs::exists(*exe));
  EXPECT_EQ(exe->filename(), "unit_sync_root_registry_test");
  auto free = free_space_bytes(fs::current_path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(free_space_bytes("/no/such/folder/here"));
}

}  // namespace
}  // namespace vostal::testing
