// Sync-root lookup in the per-user registry, the release of a connection and the icon text.
#include "ondemand/sync_root.h"

#include <gtest/gtest.h>

#include "ondemand/support.h"
#include "platform/host_facts.h"
#include "support/cloud_root.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

class SyncRootTest : public CloudRootTest {
 protected:
  void add_root(const std::string& id, const fs::path& path) {
    auto registry = cloud::SyncRootRegistry::for_user();
    ASSERT_TRUE(registry);
    cloud::SyncRootRecord record;
    record.id = id;
    record.path = path;
    ASSERT_TRUE(registry->register_root(record)) << id;
  }
};

TEST_F(SyncRootTest, FindsOnlyThisSystemsRoot) {
  fs::create_directories(root / "sub");
  const std::string ours = "vostal!" + user_sid_text() + "!f1";
  for (const fs::path& folder : {root, fs::path(root.string() + "/"), fs::path(root.string() + "//"), root / "sub"}) {
    auto found = find_sync_root(folder);
    ASSERT_TRUE(found) << folder;
    EXPECT_EQ(found->id, ours);
  }
  // Letter case counts in the search through the registered roots.
  EXPECT_FALSE(find_sync_root(dir / "root"));

  // Another provider's root gives none, though ours is registered elsewhere.
  fs::create_directories(dir / "Other" / "inner");
  add_root("othercloud!x", dir / "Other");
  EXPECT_FALSE(find_sync_root(dir / "Other" / "inner"));
  EXPECT_FALSE(find_sync_root(dir / "Other"));

  // A registered folder that cannot be opened is still found by its exact path.
  fs::create_directories(dir / "Gone");
  add_root("vostal!" + user_sid_text() + "!gone", dir / "Gone");
  fs::remove(dir / "Gone");
  auto gone = find_sync_root(dir / "Gone/");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->id, "vostal!" + user_sid_text() + "!gone");
  EXPECT_FALSE(find_sync_root(dir / "Gone" / "below"));
  EXPECT_FALSE(find_sync_root(dir / "Elsewhere"));
}

TEST_F(SyncRootTest, DisconnectReleasesContextAndListEntry) {
  auto context = make_fetch_context(ApiClient{});
  auto key = cloud::connect_root(root, on_fetch_data, context.get());
  ASSERT_TRUE(key);
  add_connected_root(root);
  add_connected_root(dir / "Another");
  std::weak_ptr<FetchContext> watch = context;
  disconnect_sync_root(SyncRootConnection{root.string() + "/", *key, std::move(context), nullptr});
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(connected_root_of(root / "x"));
  EXPECT_TRUE(connected_root_of(dir / "Another" / "x"));
  // The root is free to be connected again.
  auto again = cloud::connect_root(root, on_fetch_data, nullptr);
  ASSERT_TRUE(again);
  EXPECT_TRUE(cloud::disconnect_root(*again));

  // A connection the list no longer holds leaves the list as it is; none does nothing.
  disconnect_sync_root(SyncRootConnection{dir / "Unlisted", 0, nullptr, nullptr});
  disconnect_sync_root(std::nullopt);
  EXPECT_TRUE(connected_root_of(dir / "Another"));
  remove_connected_root(dir / "Another");
}

TEST(IconResourceTest, NamesTheFirstIcon) {
  EXPECT_EQ(icon_resource("/opt/vostal/bin/vostal"), "/opt/vostal/bin/vostal,0");
}

}  // namespace
}  // namespace vostal::testing
