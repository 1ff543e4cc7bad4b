// A registered sync root in a temporary folder, with the placeholder layer switched on, for
// tests of the placeholder layer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "cloud/cloud_layer.h"
#include "cloud/placeholder_handle.h"
#include "cloud/sync_root_registry.h"
#include "platform/host_facts.h"
#include "support/temp_dir.h"

namespace vostal::testing {

inline constexpr std::int64_t kDriveTimeNs = 1'600'000'000'123'456'789;

inline std::string identity_of(const std::string& id) { return id + "\n" + std::string(64, 'a'); }

class CloudRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cloud::placeholders_work_in(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    root = dir / "Root";
    register_root(root, "f1", "vostal");
  }

  // A folder made and registered as a sync root of this user.
  static void register_root(const std::filesystem::path& folder, const std::string& id, const std::string& name) {
    std::filesystem::create_directories(folder);
    auto registry = cloud::SyncRootRegistry::for_user();
    ASSERT_TRUE(registry);
    cloud::SyncRootRecord record;
    record.id = "vostal!" + user_sid_text() + "!" + id;
    record.path = folder;
    record.display_name = name;
    ASSERT_TRUE(registry->register_root(record));
  }

  // A new placeholder file in a folder of the root, its content absent.
  std::filesystem::path place(const std::string& name, std::uint64_t size,
                              const std::string& identity = identity_of("id"),
                              const std::filesystem::path& folder = {}) {
    cloud::NewPlaceholder entry{name, size, kDriveTimeNs, kDriveTimeNs, identity, true};
    auto made = cloud::create_placeholders(folder.empty() ? root : folder, {&entry, 1});
    EXPECT_TRUE(made && made->size() == 1 && (*made)[0]) << name;
    return (folder.empty() ? root : folder) / name;
  }

  // A plain file with content, made a placeholder in sync.
  std::filesystem::path converted(const std::string& name, const std::string& content) {
    auto path = root / name;
    write_file(path, content);
    auto handle = cloud::PlaceholderHandle::open(path, cloud::HandleAccess::Exclusive);
    EXPECT_TRUE(handle);
    if (handle) {
      EXPECT_TRUE(cloud::convert(*handle, identity_of(name), true));
    }
    return path;
  }

  TempDir dir;
  std::filesystem::path root;
};

}  // namespace vostal::testing
