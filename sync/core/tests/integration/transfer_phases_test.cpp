// The fetch and send phases against the fake drive: at most four transfers at once,
// results counted in the plan's order, progress only on the turn's thread, a full
// drive stopping the sends, a lost connection mid-fetch, one download per content.
#include "engine/transfer_phases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "api/api_client.h"
#include "engine/apply_plan.h"
#include "engine/one_file.h"
#include "engine/plan.h"
#include "support/faulty_file_system.h"
#include "support/http_recorder.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string numbered(int i) { return "f" + std::to_string(i) + ".txt"; }

// The most requests of the route that were being answered at one moment, sampled
// while `work` runs.
template <class Work>
std::size_t peak_in_flight(const fake::FakeDrive& drive, std::string_view route, Work work) {
  std::atomic<bool> done{false};
  std::size_t peak = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      std::size_t open = 0;
      for (const auto& r : drive.requests()) open += (r.route == route && r.status == 0) ? 1 : 0;
      peak = std::max(peak, open);
      std::this_thread::sleep_for(1ms);
    }
  });
  work();
  done = true;
  sampler.join();
  return peak;
}

TEST(TransferPhasesTest, TenFetchesRunFourAtOnceAndReportOnTheTurnsThread) {
  TwoComputers pc;
  for (int i = 0; i < 10; ++i) pc.drive.put_file(numbered(i), "content " + std::to_string(i));
  pc.drive.stall(fake::route::content, 150ms, 10);

  std::vector<std::thread::id> callers;
  const auto turn_thread = std::this_thread::get_id();
  Result<Report> report = Report{};
  const std::size_t peak = peak_in_flight(pc.drive, fake::route::content, [&] {
    auto plan = make_plan(pc.a.session());
    ASSERT_TRUE(plan);
    report = apply_plan(pc.a.session(), std::move(*plan),
                        [&](const std::string&) { callers.push_back(std::this_thread::get_id()); });
  });

  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_EQ(report->fetched, 10u);
  EXPECT_GE(peak, 2u);
  EXPECT_LE(peak, max_transfer_workers);
  EXPECT_EQ(callers.size(), 10u);
  for (auto id : callers) EXPECT_EQ(id, turn_thread);
}

TEST(TransferPhasesTest, ResultsAreCountedInPlanOrderWhateverOrderTheyFinish) {
  TwoComputers pc;
  for (int i = 0; i < 6; ++i) pc.drive.put_file(numbered(i), "content " + std::to_string(i));
  // The first download to arrive is held longest, so it finishes last; all are refused.
  pc.drive.stall(fake::route::content, 300ms, 1);
  pc.drive.fail_next(fake::route::content, 403, 6, R"({"error":"not yours"})");

  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  std::vector<std::string> paths;
  for (const auto& [path, text] : report->problems) {
    paths.push_back(path);
    EXPECT_TRUE(text.starts_with("vostal answered 403")) << text;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}));
}

TEST(TransferPhasesTest, FullDriveStopsTheSendsWhileRemovalsStillRun) {
  TwoComputers pc;
  pc.a.lay_out({{"keep.txt", "keep"}, {"gone.txt", "gone"}});
  pc.sync_all();
  for (int i = 0; i < 12; ++i) pc.a.write(numbered(i), "new " + std::to_string(i));
  pc.a.remove("gone.txt");
  pc.drive.fail_next(fake::route::upload_start, 507, 1, R"({"error":"full"})");

  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_TRUE(report->full);
  EXPECT_LT(report->sent, 12u);
  EXPECT_TRUE(report->problems.empty());
  EXPECT_EQ(report->removed_there, 1u);
  EXPECT_FALSE(pc.drive.file("gone.txt"));
  EXPECT_LT(pc.drive.request_count(fake::route::upload_start), 12u);

  // With room again, the next turns send the rest.
  pc.sync_all();
  EXPECT_EQ(pc.drive.files().size(), 13u);
}

TEST(TransferPhasesTest, OfflineMidFetchKeepsFinishedFilesAndEndsTheTurn) {
  TwoComputers pc;
  for (int i = 0; i < 10; ++i) pc.drive.put_file(numbered(i), "content " + std::to_string(i));
  pc.drive.put_file("same-as-f0.txt", "content 0");
  pc.drive.stall(fake::route::content, 100ms, 4);
  pc.drive.fail_next(fake::route::content, 503, 1);

  auto report = pc.a.turn();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, ErrorKind::Offline);

  // Whatever arrived is in place and recorded; the duplicate waited for the phase.
  const Tree here = pc.a.tree();
  EXPECT_LT(here.size(), 10u);
  EXPECT_FALSE(here.contains("same-as-f0.txt"));
  for (const auto& [path, content] : here) {
    auto base = pc.a.session().db.base_by_path(path);
    ASSERT_TRUE(base && *base) << path;
    EXPECT_EQ((*base)->sha, sha_hex(content));
  }

  pc.sync_all();
  pc.expect_everywhere(pc.drive_tree());
  EXPECT_EQ(pc.a.tree().size(), 11u);
}

TEST(TransferPhasesTest, OneDownloadPerContentInThePhase) {
  TwoComputers pc;
  pc.drive.put_file("a.txt", "shared");
  pc.drive.put_file("b.txt", "shared");
  pc.drive.put_file("c.txt", "shared");
  pc.drive.put_file("d.txt", "other");
  pc.drive.clear_log();

  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_EQ(report->fetched, 4u);

  std::vector<std::string> shas;
  for (const auto& r : pc.drive.requests()) {
    if (r.route != fake::route::content) continue;
    const std::string id = r.target.substr(r.target.rfind('/') + 1);
    shas.push_back(pc.drive.file_by_id(id).value().sha);
  }
  // The phase fetches each content once; the other paths of a content follow one by one.
  ASSERT_EQ(shas.size(), 4u);
  EXPECT_NE(shas[0], shas[1]);
  EXPECT_EQ(shas[2], sha_hex("shared"));
  EXPECT_EQ(shas[3], sha_hex("shared"));
  EXPECT_EQ(pc.a.tree(), pc.drive_tree());
}

// What keeps a fetched file safe at any crash while many are put into place at once: its
// content is flushed before it takes its name, its folder is synced once for all the names
// it got, and its row is written only once that sync is done. A folder whose sync fails
// leaves its new files unrecorded, and the next turn records them.
TEST(TransferPhasesTest, FetchedFilesTakeTheirNamesFlushedAndAreRecordedOnlyOnceTheirFolderIsSynced) {
  TwoComputers pc;
  Tree files;
  for (int i = 0; i < 6; ++i) {
    files["x/" + numbered(i)] = "x content " + std::to_string(i);
    files["y/" + numbered(i)] = "y content " + std::to_string(i);
  }
  // Settled times, so that the next turn may record what it finds here.
  for (const auto& [path, content] : files) pc.drive.put_file(path, content, settled_unix_seconds);
  FaultyFileSystem& disk = pc.a.disk();
  const fs::path root = pc.a.root();
  disk.fail_always(DiskOp::SyncFolder, root / "y", EIO);
  disk.clear_calls();

  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  const std::vector<DiskCall> calls = disk.calls();
  auto first = [&](const DiskCall& wanted, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i] == wanted) return i;
    }
    return calls.size();
  };
  std::vector<std::string> unrecorded;
  for (const auto& [path, content] : files) {
    SCOPED_TRACE(path);
    const fs::path part = download_path(pc.a.session(), sha_hex(content)).value();
    const fs::path placed = root / path;
    const std::size_t flushed = first({DiskOp::OpenRegular, part, {}});
    const std::size_t named = first({DiskOp::RenameNoReplace, part, placed});
    const std::size_t synced = first({DiskOp::SyncFolder, placed.parent_path(), {}}, named);
    EXPECT_LT(flushed, named);
    EXPECT_LT(named, synced);
    EXPECT_LT(synced, calls.size());
    EXPECT_EQ(read_file(placed), content);
    auto base = pc.a.session().db.base_by_path(path);
    ASSERT_TRUE(base);
    if (!*base) unrecorded.push_back(path);
  }
  for (const char* folder : {"x", "y"}) {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), DiskCall{DiskOp::SyncFolder, root / folder, {}}), 1) << folder;
  }
  std::vector<std::string> problems;
  for (const auto& [path, text] : report->problems) problems.push_back(path);
  const std::vector<std::string> in_y = {"y/f0.txt", "y/f1.txt", "y/f2.txt", "y/f3.txt", "y/f4.txt", "y/f5.txt"};
  EXPECT_EQ(unrecorded, in_y);
  EXPECT_EQ(problems, in_y);
  EXPECT_EQ(report->fetched, 6u);

  disk.clear_faults();
  pc.sync_all();
  pc.expect_everywhere(files);
  for (const auto& [path, content] : files) {
    auto base = pc.a.session().db.base_by_path(path);
    ASSERT_TRUE(base && *base) << path;
    EXPECT_EQ((*base)->sha, sha_hex(content));
  }
}

// The drive reads "base" as the content it must still hold, or null for a file it
// never had; an empty text is no content at all. Both ways of sending agree.
TEST(TransferPhasesTest, ASendTellsTheDriveItsBaseOrNullForANewFile) {
  TwoComputers pc;
  pc.a.write("doc.txt", "text");
  const fs::path file = pc.a.root() / "doc.txt";
  const auto stat = stat_local(system_file_system(), file);
  ASSERT_TRUE(stat);
  const std::string base_sha = sha_hex("older text");

  struct Row {
    const char* name;
    bool through_phase;
    std::string param;
    nlohmann::json base;
  };
  const Row rows[] = {
      {"new file, send phase", true, "", nullptr},
      {"new file, one item", false, "", nullptr},
      {"edited file, send phase", true, base_sha, base_sha},
      {"edited file, one item", false, base_sha, base_sha},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpRecorder recorder;
    // The drive's own client comes back before the recorder stops, closing the connection to it.
    struct RestoreApi {
      Session& session;
      ApiClient original;
      ~RestoreApi() { session.api = original; }
    } restore{pc.a.session(), pc.a.session().api};
    Config config = pc.a.session().config;
    config.server = recorder.url();
    auto api = make_api_client(config);
    ASSERT_TRUE(api);
    pc.a.session().api = *api;

    const PlanItem item{PlanKind::Send, row.param, "doc.txt", LocalFact{file.string(), stat->size, stat->mtime},
                        sha_hex("text")};
    Report report;
    const Progress progress = [](const std::string&) {};
    if (row.through_phase) {
      ASSERT_TRUE(send_phase(pc.a.session(), {&item}, report, progress));
    } else {
      ASSERT_TRUE(apply_item(pc.a.session(), item, report, progress));
    }
    const auto seen = recorder.requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].path.ends_with("/upload/start")) << seen[0].path;
    EXPECT_EQ(nlohmann::json::parse(seen[0].body).at("base"), row.base);
  }
}

// A lost connection in the first group ends the turn there: no fetch, send or later step.
TEST(TransferPhasesTest, AnOfflineFailureInTheFirstGroupStopsEveryLaterStep) {
  TwoComputers pc;
  pc.a.write("old.txt", "to be moved");
  ASSERT_TRUE(pc.a.turn());
  pc.a.move("old.txt", "new.txt");          // a move in the drive: first group
  pc.drive.put_file("fetch.txt", "fetch");  // a fetch
  pc.a.write("send.txt", "send");           // a send
  auto plan = make_plan(pc.a.session());
  ASSERT_TRUE(plan) << sync_error_text(plan.error());
  ASSERT_EQ(plan->items.size(), 3u);

  pc.drive.clear_log();
  pc.drive.fail_next(fake::route::move, 503);
  std::vector<std::string> lines;
  auto report = apply_plan(pc.a.session(), std::move(*plan), [&](const std::string& l) { lines.push_back(l); });
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, ErrorKind::Offline);
  EXPECT_EQ(pc.drive.request_count(), 1u) << "only the move was asked";
  EXPECT_FALSE(fs::exists(pc.a.root() / "fetch.txt"));
  EXPECT_FALSE(pc.drive.file("send.txt"));
  EXPECT_TRUE(pc.drive.file("old.txt"));
}

}  // namespace
}  // namespace vostal::testing
