// The sync folder's sync root across passes, on our placeholder layer: registered and
// connected by the first pass, left alone by the next, replaced when it is ours with
// another id or policy, refused inside another provider's root, and switched off.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "cloud/cloud_fetch.h"
#include "cloud/cloud_layer.h"
#include "cloud/placeholder_attributes.h"
#include "cloud/sync_root_registry.h"
#include "cloud/sync_root_support.h"
#include "engine/identity.h"
#include "engine/session.h"
#include "lib/state_db.h"
#include "ondemand/support.h"
#include "ondemand/sync_root.h"
#include "platform/file_attributes.h"
#include "platform/host_facts.h"
#include "support/loop_fixture.h"

namespace vostal {
namespace {

using testing::is_end_of_pass;
using testing::LoopFixture;
using testing::read_file;
namespace fs = std::filesystem;

// The note a pass ends with when the sync folder lies inside a root another provider registered;
// compared word for word.
const std::string kForeignNote =
    "Files on demand: This folder is inside another cloud app's folder (OneDrive, say). Files on demand can't be used "
    "there.";

// Skips where user extended attributes fail. It uses the placeholder layer without mounts and
// turns files on demand on in the saved settings. XDG_DATA_HOME points into the test's own folder,
// so the sync-root registry file lives under dir/data/vostal-cf and starts empty for each test.
class SyncRootLoopTest : public LoopFixture {
 protected:
  void SetUp() override {
    LoopFixture::SetUp();
    if (!cloud::placeholders_work_in(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    options.sync_roots = true;
    options.mount_sync_roots = false;  // the layer alone: its paths are the folder's own
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    config.on_demand = true;
    save();
  }

  // A registry or read failure records a failed check and returns no roots.
  std::vector<cloud::SyncRootRecord> registered() const {
    auto registry = cloud::SyncRootRegistry::for_user();
    EXPECT_TRUE(registry);
    auto roots = registry->roots();
    EXPECT_TRUE(roots);
    return roots ? *roots : std::vector<cloud::SyncRootRecord>{};
  }

  // Seeds a record with a chosen id and in-sync policy, as if left there before the run.
  void pre_register(const std::string& id, const fs::path& path, std::uint32_t policy) {
    auto registry = cloud::SyncRootRegistry::for_user();
    ASSERT_TRUE(registry);
    cloud::SyncRootRecord record = sync_root_record(id, path);
    record.in_sync_policy = policy;
    ASSERT_TRUE(registry->register_root(record));
  }

  // Marks the folder now, as a first pass would, and gives its id.
  std::string folder_id() {
    // A separate session whose identity check writes the folder id into meta. The nested optional
    // is unwrapped twice, and either level being empty gives an empty id.
    auto session = open_session(config, system_file_system(), system_clock());
    EXPECT_TRUE(session);
    if (!session) return {};
    EXPECT_TRUE(check_folder_identity(*session));
    auto id = session->db.meta_get("folder");
    return id && *id ? **id : std::string();
  }

  // Built from the user's SID text and the folder id; the first test expects "vostal!" + SID + "!"
  // + folder id.
  std::string our_id() { return sync_root_id(user_sid_text(), folder_id()); }

  // An unchanged inode across passes shows the registry file was not rewritten. A failed stat
  // leaves st zeroed, giving 0.
  ino_t registry_inode() const {
    struct stat st {};
    ::stat((dir / "data" / "vostal-cf" / "sync-roots.json").c_str(), &st);
    return st.st_ino;
  }

  bool connected() const { return connected_root_of(config.root).has_value(); }

  // Placeholders carry the reparse-point bit in their attributes.
  bool is_placeholder(const fs::path& p) const {
    auto attributes = cloud::entry_attributes(p);
    return attributes && (attributes->attributes & attr::kReparsePoint) != 0;
  }
};

TEST_F(SyncRootLoopTest, TheFirstPassRegistersAndConnectsTheNextOnlySetsTheFlag) {
  drive.put_file("a.txt", "hello");
  ino_t first_inode = 0;
  std::string fetched;
  int ends = 0;
  run([&](const Status& s) {
    if (!is_end_of_pass(s)) return;
    if (++ends == 1) {
      first_inode = registry_inode();
      EXPECT_TRUE(connected());
      // Opening a placeholder reaches the drive through the connection's fetch callback.
      auto opened = cloud::open_read(config.root / "a.txt", 0, 5);
      if (opened) fetched = opened->bytes();
      send(WorkerCommand::Reload);
    } else {
      EXPECT_EQ(registry_inode(), first_inode) << "the registration was left alone";
      EXPECT_TRUE(connected());
      send(WorkerCommand::Stop);
    }
  });
  EXPECT_EQ(notes(),
            (std::vector<std::string>{"Looking for changes", "Up to date", "Looking for changes", "Up to date"}));
  EXPECT_EQ(fetched, "hello");
  const auto roots = registered();
  ASSERT_EQ(roots.size(), 1u);
  const std::string id = "vostal!" + user_sid_text() + "!" + folder_id();
  EXPECT_EQ(roots[0].id, id);
  EXPECT_EQ(roots[0].path, config.root);
  EXPECT_EQ(roots[0].display_name, "vostal");
  EXPECT_EQ(roots[0].version, "0.2.0");
  EXPECT_EQ(roots[0].in_sync_policy, 0x101u);
  EXPECT_EQ(roots[0].hydration_policy, 2u);
  EXPECT_EQ(roots[0].population_policy, 2u);
  EXPECT_TRUE(roots[0].allow_pinning);
  EXPECT_EQ(roots[0].context, id);
  EXPECT_TRUE(roots[0].icon.ends_with(",0"));
  // Checked after run returns, once the worker has ended.
  EXPECT_FALSE(connected()) << "the end of the worker disconnects";
}

TEST_F(SyncRootLoopTest, OurRootWithAnotherIdOrPolicyIsReplaced) {
  const std::string id = our_id();
  // Two stale registrations: one with another id and our policy, one with our id and another
  // policy. Each case first unregisters every root, seeds the stale one, runs one pass, and
  // expects a single root with our id.
  for (const auto& [old_id, policy] :
       std::vector<std::pair<std::string, std::uint32_t>>{{"vostal!S-1-22-1-99999!oldfolder", 0x101}, {id, 0x1}}) {
    for (const auto& r : registered()) {
      auto registry = cloud::SyncRootRegistry::for_user();
      ASSERT_TRUE(registry->unregister_root(r.id));
    }
    pre_register(old_id, config.root, policy);
    // Cleared so statuses() covers only this case's run.
    seen.clear();
    run([&](const Status& s) {
      if (is_end_of_pass(s)) send(WorkerCommand::Stop);
    });
    EXPECT_EQ(statuses().back().state, StatusState::UpToDate) << old_id;
    const auto roots = registered();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].id, id);
    EXPECT_EQ(roots[0].in_sync_policy, 0x101u);
  }
}

// Pass 1 leaves a.txt as a placeholder, then the test saves files on demand as off. Pass 2 turns
// it back into a full file, disconnects and unregisters. Pass 3 finds nothing to do, and the test
// stops there.
TEST_F(SyncRootLoopTest, SwitchingFilesOnDemandOffRevertsThenDisconnectsAndUnregisters) {
  drive.put_file("a.txt", "hello");
  int ends = 0;
  run([&](const Status& s) {
    if (!is_end_of_pass(s)) return;
    ++ends;
    if (ends == 1) {
      EXPECT_TRUE(is_placeholder(config.root / "a.txt"));
      config.on_demand = false;
      save();
    } else if (ends == 2) {
      EXPECT_TRUE(registered().empty());
      EXPECT_FALSE(connected());
    }
    send(ends == 3 ? WorkerCommand::Stop : WorkerCommand::Reload);
  });
  EXPECT_EQ(count(StatusState::UpToDate), 3u);
  EXPECT_FALSE(is_placeholder(config.root / "a.txt"));
  EXPECT_EQ(read_file(config.root / "a.txt"), "hello");
  EXPECT_TRUE(registered().empty()) << "later passes find no root of ours and do nothing";
}

TEST_F(SyncRootLoopTest, OffWithARootOfOursStillRegisteredConnectsItToSwitchItOff) {
  // A root with our id is registered and the setting is off before the first pass.
  pre_register(our_id(), config.root, 0x101);
  config.on_demand = false;
  save();
  run([&](const Status& s) {
    if (is_end_of_pass(s)) send(WorkerCommand::Stop);
  });
  EXPECT_EQ(statuses().back().state, StatusState::UpToDate);
  EXPECT_TRUE(registered().empty());
}

TEST_F(SyncRootLoopTest, OffWithoutARootRegistersNothing) {
  config.on_demand = false;
  save();
  run([&](const Status& s) {
    if (is_end_of_pass(s)) send(WorkerCommand::Stop);
  });
  EXPECT_EQ(statuses().back().state, StatusState::UpToDate);
  EXPECT_TRUE(registered().empty());
}

TEST_F(SyncRootLoopTest, AForeignRootIsToldOnEveryPass) {
  // Registered at dir.path(), the parent of the sync folder dir/Sync, under an id that is not
  // ours.
  pre_register("OtherCloud!drive", dir.path(), 0x101);
  int ends = 0;
  run([&](const Status& s) {
    if (is_end_of_pass(s)) send(++ends == 2 ? WorkerCommand::Stop : WorkerCommand::Reload);
  });
  const auto all = statuses();
  ASSERT_EQ(all.size(), 4u);
  // Indices 1 and 3 are the end-of-pass statuses of the two passes.
  for (int i : {1, 3}) {
    EXPECT_EQ(all[i].state, StatusState::Attention);
    EXPECT_EQ(all[i].note, kForeignNote);
  }
  const auto roots = registered();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].id, "OtherCloud!drive");
  EXPECT_FALSE(connected());
}

TEST_F(SyncRootLoopTest, SwitchingFilesOnDemandOffEndsTheForeignRootProblem) {
  pre_register("OtherCloud!drive", dir.path(), 0x101);
  int ends = 0;
  run([&](const Status& s) {
    if (!is_end_of_pass(s)) return;
    if (++ends == 1) {
      config.on_demand = false;
      save();
    }
    send(ends == 2 ? WorkerCommand::Stop : WorkerCommand::Reload);
  });
  const auto all = statuses();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].note, kForeignNote);
  EXPECT_EQ(all[3].state, StatusState::UpToDate) << all[3].note;
  ASSERT_TRUE(all[3].report);
  EXPECT_TRUE(all[3].report->problems.empty());
  // Only the note goes; the foreign registration stays.
  EXPECT_EQ(registered().size(), 1u) << "the other provider's root is not ours to touch";
}

// A folder whose disk cannot keep placeholders gets no files on demand, as where the system has
// no sync roots: nothing registered or connected, every file downloaded whole (nothing is left to
// be served as zeros), and no problem; a probe that cannot be made is the pass's problem.
TEST_F(SyncRootLoopTest, AFolderWhoseDiskKeepsNoPlaceholdersGetsNoFilesOnDemand) {
  // The probe's answer and the last note expected; an empty problem means the run ends "Up to
  // date".
  struct Case {
    const char* name;
    Result<bool> answer;
    std::string problem;
  };
  // false means the disk keeps no placeholders, which is no problem. A failed probe becomes a note
  // prefixed "Files on demand: ".
  const std::vector<Case> cases = {
      {"no holes found", false, ""},
      {"no probe file", fail(SyncError::io(EROFS)), "Files on demand: " + sync_error_text(SyncError::io(EROFS))},
  };
  drive.put_file("a.txt", "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int probes = 0;
    // The probe is called with the sync folder and counted: once for a single connection.
    options.storage_probe = [&](const fs::path& folder) {
      EXPECT_EQ(folder, config.root);
      ++probes;
      return c.answer;
    };
    seen.clear();
    run([&](const Status& s) {
      if (is_end_of_pass(s)) send(WorkerCommand::Stop);
    });
    EXPECT_EQ(probes, 1);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(registered().empty());
    EXPECT_FALSE(is_placeholder(config.root / "a.txt"));
    EXPECT_EQ(read_file(config.root / "a.txt"), "hello");
    EXPECT_EQ(statuses().back().note, c.problem.empty() ? "Up to date" : c.problem);
  }
}

// The probe is asked again at every connection, and the settings follow its last answer.
TEST_F(SyncRootLoopTest, EveryConnectionProbesTheFolderAgain) {
  drive.put_file("a.txt", "hello");
  int probes = 0;
  // false on the first call and true from the second on, so pass 1 stays unconnected and pass 2,
  // after the Reload, connects.
  options.storage_probe = [&](const fs::path&) -> Result<bool> { return ++probes > 1; };
  int ends = 0;
  run([&](const Status& s) {
    if (!is_end_of_pass(s)) return;
    if (++ends == 1) {
      EXPECT_FALSE(connected());
      EXPECT_FALSE(folder_keeps_placeholders(config.root)) << "the option is not offered";
      send(WorkerCommand::Reload);
    } else {
      EXPECT_TRUE(connected());
      EXPECT_TRUE(folder_keeps_placeholders(config.root));
      send(WorkerCommand::Stop);
    }
  });
  EXPECT_EQ(probes, 2);
  // Registration follows the second, true answer.
  EXPECT_EQ(registered().size(), 1u);
}

}  // namespace
}  // namespace vostal
