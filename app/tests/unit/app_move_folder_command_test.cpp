// "move_folder" around a stand-in sync worker: the worker is down exactly while the
// folder moves, a stuck worker keeps the folder where it is, and config.json keeps
// every setting but the new root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cloud/sync_root_registry.h"
#include "platform/host_facts.h"
#include "platform/rename.h"
#include "setup/move_folder.h"
#include "support/app_fixture.h"
#include "worker.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::ScriptedWorker;
using testing::tokenless_server;
using testing::write_file;

class MoveFolderFixture : public ::testing::Test {
 protected:
  explicit MoveFolderFixture(std::shared_ptr<Clock> clock) : f({.clock = std::move(clock)}) {}

  void SetUp() override {
    f.root = root;
    f.set_up([](Config& config) {
      config.server = tokenless_server;
      config.account.clear();
    });
    write_file(root / "a.txt", "kept");
    fs::create_directories(f.temp / "away");
    start_worker(*f.app);
    ASSERT_TRUE(worker.wait_for_starts(1));
  }

  void pick(const fs::path& place) { f.shell.picker->answer(std::optional<fs::path>(place)); }

  // The worker was stopped and runs again, on a fresh start.
  void expect_restarted() {
    ASSERT_TRUE(worker.wait_for_starts(2));
    EXPECT_TRUE(worker_running(*f.app));
    EXPECT_EQ(worker.commands().front(), WorkerCommand::Stop);
  }

  AppFixture f;
  ScriptedWorker& worker = f.worker;
  fs::path root = f.temp / "home/vostal";
};

// Stops are waited for in real time: the stand-in ends at once.
class MoveFolderCommand : public MoveFolderFixture {
 protected:
  MoveFolderCommand() : MoveFolderFixture(testing::system_clock_port()) {}
};

// stop_worker's looks run on virtual time and a held worker outlasts them all.
class MoveFolderStuckWorker : public MoveFolderFixture {
 protected:
  MoveFolderStuckWorker() : MoveFolderFixture(std::make_shared<FakeClock>()) {}
};

TEST_F(MoveFolderCommand, CancellingLeavesEverythingAsItWas) {
  auto moved = move_folder(*f.app);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, std::nullopt);
  EXPECT_TRUE(worker.commands().empty());
  EXPECT_EQ(worker.starts(), 1u);

  f.shell.picker->answer(fail(SyncError::message("not a local path")));
  EXPECT_EQ(move_folder(*f.app).error(), "not a local path");
  EXPECT_TRUE(worker.commands().empty());
  // The dialog was titled for the new place, in the configured language.
  for (const auto& call : f.shell.log->calls_of("picker.pick_folder")) {
    EXPECT_EQ(call.first, "new place");
    EXPECT_EQ(call.second, f.stored().lang);
  }
}

TEST_F(MoveFolderCommand, AFolderThatFilesOnDemandKeepsRegisteredStaysAndTheWorkerRuns) {
  auto registry = cloud::SyncRootRegistry::for_user();
  ASSERT_TRUE(registry);
  cloud::SyncRootRecord record;
  record.id = "vostal!" + user_sid_text() + "!f1";
  record.path = root;
  ASSERT_TRUE(registry->register_root(record));

  pick(f.temp / "home");  // "same" as well, but files on demand is asked first
  EXPECT_EQ(move_folder(*f.app).error(), "ondemand");
  EXPECT_TRUE(worker.commands().empty());
  EXPECT_EQ(worker.starts(), 1u);
}

TEST_F(MoveFolderCommand, ARefusedPlaceStillStartsTheWorkerAgain) {
  pick(f.temp / "home");
  EXPECT_EQ(move_folder(*f.app).error(), "same");
  expect_restarted();
  EXPECT_TRUE(fs::exists(root / "a.txt"));
}

TEST_F(MoveFolderCommand, TheFolderMovesAndTheWorkerSyncsItThere) {
  pick(f.temp / "away");
  auto moved = move_folder(*f.app);
  ASSERT_TRUE(moved) << moved.error();
  const fs::path there = fs::canonical(f.temp / "away") / "vostal";
  EXPECT_EQ(*moved, there.string());
  EXPECT_EQ(f.stored().root, there);
  EXPECT_EQ(testing::read_file(there / "a.txt"), "kept");
  EXPECT_FALSE(fs::exists(root));
  expect_restarted();
  EXPECT_EQ(worker.roots().back(), there);
}

// A settings command that starts the worker after the move stopped it and before the rename
// must not leave a worker on the old place: the start waits for the move.
TEST_F(MoveFolderCommand, AStartDuringTheMoveWaitsForTheFolderAtItsNewPlace) {
  pick(f.temp / "away");
  bool ran_during_move = true;
  RenameFolder rename_after_a_start = [&](const fs::path& from, const fs::path& to) -> Result<void> {
    start_worker(*f.app);
    ran_during_move = worker_running(*f.app);
    return rename_no_replace(from, to);
  };
  auto moved = move_folder(*f.app, rename_after_a_start);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(ran_during_move);
  expect_restarted();
  EXPECT_EQ(worker.starts(), 2u);
  EXPECT_EQ(worker.roots().back(), fs::canonical(f.temp / "away") / "vostal");

  // The mark ends with the move: a later start is made as ever.
  ASSERT_TRUE(stop_worker(*f.app));
  start_worker(*f.app);
  EXPECT_TRUE(worker.wait_for_starts(3));
}

TEST_F(MoveFolderCommand, AMoveToAnotherFileSystemIsRefusedAndTheFolderStays) {
  fs::path other = "/dev/shm";
  struct stat here {};
  struct stat shm {};
  const bool shm_is_other =
      ::stat(f.temp.path().c_str(), &here) == 0 && ::stat(other.c_str(), &shm) == 0 && here.st_dev != shm.st_dev;
  RenameFolder rename = rename_no_replace;
  if (!shm_is_other) {
    other = f.temp / "away";
    rename = [](const fs::path&, const fs::path&) -> Result<void> { return fail(SyncError::io(EXDEV)); };
  }
  const fs::path target_parent = shm_is_other ? other / ("vostal-move-" + std::to_string(::getpid())) : other;
  fs::create_directories(target_parent);
  struct RemoveAtEnd {
    fs::path path;
    ~RemoveAtEnd() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } cleanup{shm_is_other ? target_parent : fs::path()};
  pick(target_parent);

  EXPECT_EQ(move_folder(*f.app, rename).error(), "disk");
  EXPECT_TRUE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(target_parent / "vostal"));
  EXPECT_EQ(f.stored().root, root);
  expect_restarted();
}

TEST_F(MoveFolderStuckWorker, KeepsTheFolderWhereItIsAndTheWorkerRunsAfterwards) {
  worker.hold_stop();
  pick(f.temp / "away");
  EXPECT_EQ(move_folder(*f.app).error(), "folder");
  EXPECT_TRUE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(f.temp / "away/vostal"));
  EXPECT_EQ(f.stored().root, root);

  worker.release_stop();
  expect_restarted();
  EXPECT_EQ(worker.roots().back(), root);
}

TEST_F(MoveFolderCommand, ASettingSavedDuringTheMoveStays) {
  pick(f.temp / "away");
  RenameFolder rename_while_saving = [&](const fs::path& from, const fs::path& to) -> Result<void> {
    // Another command saves a setting while the folder is on its way.
    std::lock_guard config_lock(f.app->config_mutex);
    Config config = f.stored();
    config.up_kbps = 64;
    config.skip = {"Photos"};
    if (auto saved = save_config(config); !saved) return saved;
    return rename_no_replace(from, to);
  };
  ASSERT_TRUE(move_folder(*f.app, rename_while_saving));
  const Config config = f.stored();
  EXPECT_EQ(config.root, fs::canonical(f.temp / "away") / "vostal");
  EXPECT_EQ(config.up_kbps, 64u);
  EXPECT_EQ(config.skip, std::vector<std::string>{"Photos"});
}

}  // namespace
}  // namespace vostal
