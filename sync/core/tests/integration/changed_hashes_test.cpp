// The changed files of a turn after the first, hashed while the scan goes on and after it:
// whichever files the scan offers (none, the changed ones, every one) and however many
// changed (fewer than are hashed together, or more), the plan is the one hashing each file
// as the comparison meets it gives; and a file that changes while it is read is never sent
// with the hash of what it held before.
#include "engine/changed_hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/plan.h"
#include "scan/local_scan.h"
#include "support/temp_dir.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 80;

std::string name_of(int i) { return "folder-" + std::to_string(i % 3) + "/file " + std::to_string(i) + ".txt"; }

// What a plan does, item by item in its order: kind, path and hash.
using Step = std::tuple<PlanKind, std::string, std::string>;

std::vector<Step> steps_of(const Plan& plan) {
  std::vector<Step> steps;
  for (const PlanItem& item : all_plan_items(plan)) steps.emplace_back(item.kind, item.path, item.sha.value_or(""));
  return steps;
}

std::vector<Step> sorted(std::vector<Step> steps) {
  std::sort(steps.begin(), steps.end());
  return steps;
}

// Which files the scan is told to offer, by the time it is told they changed since.
enum class Offered { NoneAsked, Changed, Every, NoneFound };

const char* offered_name(Offered offered) {
  switch (offered) {
    case Offered::NoneAsked:
      return "without the scan's offers";
    case Offered::Changed:
      return "the changed files offered";
    case Offered::Every:
      return "every file offered";
    case Offered::NoneFound:
      return "no file changed late enough to be offered";
  }
  return "?";
}

// A disk that runs a hook once, the first time the state of a path is asked after it was
// read: the moment a file has been hashed and is checked against the scan.
class ChangingDisk final : public FileSystem {
 public:
  ChangingDisk(FileSystem& disk, fs::path path, std::function<void()> hook)
      : disk_(disk), path_(std::move(path)), hook_(std::move(hook)) {}

  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  Result<std::unique_ptr<FolderListing>> open(const fs::path& folder) override { return disk_.open(folder); }
  Result<EntryFacts> entry_at(const fs::path& path) override {
    if (path == path_) {
      std::lock_guard lock(mu_);
      if (!fired_) {
        fired_ = true;
        hook_();
      }
    }
    return disk_.entry_at(path);
  }
  Result<UniqueFd> open_regular(const fs::path& path, int flags, mode_t mode) override {
    return disk_.open_regular(path, flags, mode);
  }
  Result<std::string> read_small(const fs::path& path, std::size_t cap) override { return disk_.read_small(path, cap); }
  Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
    return disk_.rename_no_replace(from, to);
  }
  Result<void> rename_replace(const fs::path& from, const fs::path& to) override {
    return disk_.rename_replace(from, to);
  }
  bool same_file(const fs::path& a, const fs::path& b) override { return disk_.same_file(a, b); }
  Result<void> remove(const fs::path& path) override { return disk_.remove(path); }
  Result<void> make_folders(const fs::path& path) override { return disk_.make_folders(path); }
  Result<void> remove_if_empty(const fs::path& folder) override { return disk_.remove_if_empty(folder); }
  Result<void> sync_folder(const fs::path& folder) override { return disk_.sync_folder(folder); }

 private:
  FileSystem& disk_;
  fs::path path_;
  std::function<void()> hook_;
  mutable std::mutex mu_;
  bool fired_ = false;
};

class ChangedHashesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) pc.a.write(name_of(i), "content " + std::to_string(i));
    auto turns = pc.settle(pc.a);
    ASSERT_TRUE(turns) << sync_error_text(turns.error());
  }

  // Edits the first `count` files (every other one), each to a longer content of its own.
  std::vector<Step> edit(int count, int round) {
    std::vector<Step> sends;
    for (int k = 0; k < count; ++k) {
      const int i = 2 * k;
      const std::string content = "content " + std::to_string(i) + " edited in round " + std::to_string(round);
      pc.a.write(name_of(i), content);
      sends.emplace_back(PlanKind::Send, name_of(i), sha_hex(content));
    }
    return sorted(std::move(sends));
  }

  // The plan of the folder as it stands, with the scan offering what `offered` asks.
  Plan plan(Offered offered, std::uint64_t before_edits) {
    Session& session = pc.a.session();
    switch (offered) {
      case Offered::NoneAsked:
        session.last_scan_began = 0;
        break;
      case Offered::Changed:
        session.last_scan_began = before_edits;
        break;
      case Offered::Every:
        session.last_scan_began = 1;
        break;
      case Offered::NoneFound:
        session.last_scan_began = std::numeric_limits<std::uint64_t>::max();
        break;
    }
    auto made = make_plan(session);
    EXPECT_TRUE(made) << sync_error_text(made.error());
    return made ? std::move(*made) : Plan{};
  }

  TwoComputers pc;
};

TEST_F(ChangedHashesTest, EveryWayOfHashingGivesThePlanOfHashingOneByOne) {
  const Offered ways[] = {Offered::NoneAsked, Offered::Changed, Offered::Every, Offered::NoneFound};
  int round = 0;
  // Fewer changed files than are hashed together, and more.
  for (int count : {5, 40}) {
    const std::uint64_t before_edits = file_change_clock_nanos();
    const std::vector<Step> sends = edit(count, ++round);
    std::vector<Step> one_by_one;
    for (Offered offered : ways) {
      SCOPED_TRACE(std::to_string(count) + " files changed, " + offered_name(offered));
      const Plan made = plan(offered, before_edits);
      const std::vector<Step> steps = steps_of(made);
      if (offered == Offered::NoneAsked) one_by_one = steps;
      EXPECT_EQ(steps, one_by_one) << "the plan's items or their order differ";
      EXPECT_EQ(sorted(steps), sends);
      EXPECT_FALSE(made.again);
    }
    // Sent and recorded: the next turn finds nothing to do.
    auto report = pc.a.turn();
    ASSERT_TRUE(report) << sync_error_text(report.error());
    EXPECT_EQ(report->sent, static_cast<std::uint64_t>(count));
    auto after = pc.a.turn();
    ASSERT_TRUE(after) << sync_error_text(after.error());
    EXPECT_TRUE(quiet(*after));
  }
}

TEST_F(ChangedHashesTest, AFileChangedWhileItIsReadIsNotSentWithItsFormerHash) {
  const Offered ways[] = {Offered::NoneAsked, Offered::Changed, Offered::Every};
  int round = 0;
  for (int count : {5, 40}) {
    for (Offered offered : ways) {
      SCOPED_TRACE(std::to_string(count) + " files changed, " + offered_name(offered));
      const std::uint64_t before_edits = file_change_clock_nanos();
      std::vector<Step> sends = edit(count, ++round);
      // The first edited file changes again once read, before its state is checked.
      const std::string racing = name_of(0);
      ChangingDisk disk(pc.a.disk(), pc.a.root() / racing,
                        [&] { pc.a.write(racing, "written again while it was read, " + std::to_string(round)); });
      Session& session = pc.a.session();
      FileSystem* own = session.disk;
      session.disk = &disk;
      const Plan made = plan(offered, before_edits);
      session.disk = own;
      EXPECT_TRUE(disk.fired());
      std::erase_if(sends, [&](const Step& step) { return std::get<1>(step) == racing; });
      EXPECT_EQ(sorted(steps_of(made)), sends);
      EXPECT_TRUE(made.again) << "the file that changed while read is to be looked at again";
      auto settled = pc.settle(pc.a);
      ASSERT_TRUE(settled) << sync_error_text(settled.error());
    }
  }
}

// One thread reads beside the scan while it keeps up with it: a few changed files start one,
// not one each. Every file offered is hashed, once the list is known, to its content.
TEST(ChangedHashesThreads, AFewFilesOfferedStartOneThreadBesideTheScan) {
  TempDir dir;
  const fs::path root = dir / "root";
  constexpr int kFew = 5;
  for (int i = 0; i < kFew; ++i) write_file(root / ("file " + std::to_string(i)), "content " + std::to_string(i));
  ChangedHashes hashes(system_file_system(), 1, nullptr, 4, 4);  // every file changed since
  auto scan = scan_local(root, {}, system_file_system(), {}, &hashes);
  ASSERT_TRUE(scan) << sync_error_text(scan.error());
  EXPECT_EQ(hashes.offered(), static_cast<std::size_t>(kFew));
  EXPECT_EQ(hashes.threads_started(), 1u);
  std::vector<LocalFiles::Index> indexes;
  for (LocalFiles::Index i = 0; i < scan->files.path_count(); ++i) {
    if (scan->files.file(i) != nullptr) indexes.push_back(i);
  }
  ASSERT_EQ(indexes.size(), static_cast<std::size_t>(kFew));
  const auto shas = hashes.finish(indexes, scan->files, true);
  ASSERT_EQ(shas.size(), indexes.size());
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const std::string path(scan->files.path(indexes[k]));
    const std::string content = "content " + path.substr(path.find(' ') + 1);
    ASSERT_TRUE(shas[k]) << path;
    PlanRecords::Sha expected;
    ASSERT_TRUE(sha_from_text(sha_hex(content), expected));
    EXPECT_EQ(*shas[k], expected) << path;
  }
  EXPECT_EQ(hashes.threads_started(), 0u) << "finished: every thread joined";
}

// The folder's identity is checked while the scan, and the hashing of what it offers, go on:
// a folder that is no longer the one set up (another marker, or the folder gone) fails the
// turn with the words that say so, never with what the scan met, and nothing is sent.
TEST_F(ChangedHashesTest, ALaterTurnOverAFolderNotTheOneSetUpFailsAsSuchAndSendsNothing) {
  const std::string missing = "The vostal folder (" + pc.a.root().string() +
                              ") is missing, or is not the folder this app set up. Nothing was changed.";
  const Tree drive_before = pc.drive_tree();
  const fs::path marker = pc.a.root() / ".vostal";
  const std::string id = read_file(marker);
  int round = 0;
  for (const bool folder_gone : {false, true}) {
    SCOPED_TRACE(folder_gone ? "the folder gone" : "another marker");
    edit(40, ++round);  // more than are hashed together, offered by the scan
    const fs::path moved = pc.dir / "moved away";
    if (folder_gone) {
      fs::rename(pc.a.root(), moved);
    } else {
      write_file(marker, std::string(32, '0'));
    }
    auto report = pc.a.turn();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, ErrorKind::Message);
    EXPECT_EQ(report.error().text, missing);
    EXPECT_EQ(pc.drive_tree(), drive_before);
    if (folder_gone) {
      EXPECT_FALSE(fs::exists(pc.a.root())) << "the folder was made again";
      fs::rename(moved, pc.a.root());
    } else {
      EXPECT_EQ(read_file(marker), std::string(32, '0'));
      write_file(marker, id);
    }
  }
  // The folder as set up again: its edits go.
  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_EQ(report->sent, 40u);
}

}  // namespace
}  // namespace vostal::testing
