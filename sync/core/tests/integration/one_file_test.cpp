// Fetching and sending one file against the fake drive: times, the download folder, files
// changed under a transfer, what each upload answer records, and placeholder identities.
#include "engine/one_file.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <thread>

#include "engine/session.h"
#include "platform/file_times.h"
#include "support/action_fixture.h"
#include "support/fake_on_demand.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
namespace route = fake::route;
using testing::FakeOnDemand;
using testing::read_file;
using testing::sha_of;
using testing::write_file;

// Helpers on top of ActionFixture: a scriptable files-on-demand fake and the disk mtime in
// nanoseconds.
class OneFileTest : public testing::ActionFixture {
 protected:
  // The session's files on demand, scripted by the test.
  FakeOnDemand& fake_on_demand() {
    // Each call installs a new fake, replacing the previous one; the reference stays valid while
    // the session holds it.
    auto fake = std::make_shared<FakeOnDemand>();
    session().on_demand = fake;
    return *fake;
  }

  std::int64_t disk_mtime(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // lstat does not follow links; seconds and nanoseconds become one count, e.g. 1,700,000,000 s
    // + 250,000,000 ns = 1,700,000,000,250,000,000.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
};

TEST_F(OneFileTest, FetchPlacesTheDriveFileWithTheDriveTimeAndRecordsTheDiskTime) {
  // Drive time 1,700,000,000.25 s must reach the disk as 1,700,000,000,250,000,000 ns.
  RemoteEntry row = seed_drive("deep/er/a.txt", "drive bytes", 1'700'000'000.25);
  auto done = fetch_file(session(), "deep/er/a.txt", std::nullopt);
  ASSERT_TRUE(done) << sync_error_text(done.error());
  EXPECT_TRUE(*done);

  const fs::path placed = root() / "deep" / "er" / "a.txt";
  EXPECT_EQ(read_file(placed), "drive bytes");
  EXPECT_EQ(disk_mtime(placed), 1'700'000'000'250'000'000);
  auto recorded = base("deep/er/a.txt");
  ASSERT_TRUE(recorded);
  auto on_disk = stat_local(system_file_system(), placed);
  // The base row takes size and mtime from the disk after placing, not from the drive row.
  EXPECT_EQ(*recorded,
            (BaseEntry{"deep/er/a.txt", row.id, *row.sha, on_disk->size, static_cast<std::int64_t>(on_disk->mtime)}));
  // The .part download under .vostal-tmp, named by the sha, is gone once placed.
  EXPECT_FALSE(fs::exists(download_path(session(), *row.sha).value()));
  EXPECT_EQ(download_path(session(), *row.sha).value(), root() / ".vostal-tmp" / (*row.sha + ".part"));
}

TEST_F(OneFileTest, DriveTimesThatAreNotPositiveGive1970) {
  const double times[] = {-5.0, 0.0, std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  int n = 0;
  for (double t : times) {
    const std::string path = "t" + std::to_string(n++) + ".txt";
    const std::string sha = sha_of(path);
    const fs::path download = download_path(session(), sha).value();
    // The download holds the path as content, and sha_of(path) matches it.
    write_file(download, path);
    RemoteEntry row{"id-" + path, path, path.size(), t, sha};
    // Calls placement directly, skipping the download.
    auto placed = place_and_record_download(session(), path, std::nullopt, row, sha, download);
    ASSERT_TRUE(placed && *placed) << t;
    EXPECT_EQ(disk_mtime(root() / path), 0) << t;
    // Negative, zero, NaN and infinite drive times all give 0 on disk and in the base row.
    EXPECT_EQ(base(path)->lmtime, 0) << t;
  }
}

TEST_F(OneFileTest, ADriveTimeBeyondAFileTimeFailsThatPathOnly) {
  // 9,223,372,036.5 s is 9,223,372,036,500,000,000 ns, still under the int64 maximum of
  // 9,223,372,036,854,775,807; the larger times below would not fit, so they give no value.
  EXPECT_EQ(drive_time_nanos(9'223'372'036.5), 9'223'372'036'500'000'000);
  for (double t : {9'223'372'037.0, 1e12, 1e300}) {
    EXPECT_FALSE(drive_time_nanos(t)) << t;
    RemoteEntry row = seed_drive("far.txt", "far away");
    row.mtime = t;
    ASSERT_TRUE(session().db.remote_upsert(row));
    auto done = fetch_file(session(), "far.txt", std::nullopt);
    // An unrepresentable time fails this fetch as Io, placing nothing and recording no base row.
    ASSERT_FALSE(done) << t;
    EXPECT_EQ(done.error().kind, ErrorKind::Io);
    EXPECT_FALSE(fs::exists(root() / "far.txt"));
    EXPECT_FALSE(base("far.txt"));
  }
}

TEST_F(OneFileTest, NothingIsFetchedWithoutADriveRowOrSha) {
  // No drive row, or a row without sha, gives false rather than an error, and no content is
  // requested.
  EXPECT_FALSE(fetch_file(session(), "none.txt", std::nullopt).value());
  RemoteEntry row = seed_drive("nosha.txt", "x");
  row.sha.reset();
  ASSERT_TRUE(session().db.remote_upsert(row));
  EXPECT_FALSE(fetch_file(session(), "nosha.txt", std::nullopt).value());
  EXPECT_EQ(drive.request_count(route::content), 0u);
  EXPECT_FALSE(fs::exists(root() / "nosha.txt"));
}

// Only a content hash names a download; whatever else a listing row carries fetches nothing.
TEST_F(OneFileTest, ADownloadIsNamedOnlyByAContentHash) {
  // 64 lowercase a's pass; the refused list covers length, upper case, a non-hex letter and path
  // separators.
  const std::string good(64, 'a');
  EXPECT_EQ(download_path(session(), good).value(), root() / ".vostal-tmp" / (good + ".part"));
  const std::string refused[] = {"",
                                 std::string(63, 'a'),
                                 std::string(65, 'a'),
                                 std::string(64, 'A'),
                                 std::string(62, 'a') + "g0",
                                 "../../" + std::string(58, 'a'),
                                 std::string(60, 'a') + "/../"};
  for (const std::string& sha : refused) {
    SCOPED_TRACE(sha);
    // The same refusal stops the fetch as Io before any content request.
    EXPECT_FALSE(download_path(session(), sha));
    RemoteEntry row = seed_drive("odd.txt", "drive bytes");
    row.sha = sha;
    ASSERT_TRUE(session().db.remote_upsert(row));
    auto done = fetch_file(session(), "odd.txt", std::nullopt);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::Io);
  }
  EXPECT_EQ(drive.request_count(route::content), 0u);
  EXPECT_FALSE(fs::exists(root() / "odd.txt"));
}

TEST_F(OneFileTest, AFileMadeOrEditedSinceThePlanIsNeverOverwritten) {
  seed_drive("new.txt", "drive");
  write_local("new.txt", "made by the user after the scan");
  // With no local fact from the plan, an existing file counts as new and is left alone, with false
  // returned.
  EXPECT_FALSE(fetch_file(session(), "new.txt", std::nullopt).value());
  EXPECT_EQ(read_file(root() / "new.txt"), "made by the user after the scan");

  seed_drive("old.txt", "drive");
  LocalFact seen = write_local("old.txt", "as planned");
  write_local("old.txt", "edited since");
  // The file no longer matches seen, so it is kept; neither case asks for content.
  EXPECT_FALSE(fetch_file(session(), "old.txt", seen).value());
  EXPECT_EQ(read_file(root() / "old.txt"), "edited since");
  EXPECT_EQ(drive.request_count(route::content), 0u);
}

TEST_F(OneFileTest, AnEditDuringTheDownloadKeepsTheFileAndTheCompleteDownload) {
  RemoteEntry row = seed_drive("a.txt", "the drive's version");
  LocalFact seen = write_local("a.txt", "local");
  // The content answer is held 400 ms so the editor can write while it is in flight.
  drive.stall(route::content, std::chrono::milliseconds(400));
  std::thread editor([&] {
    while (drive.request_count(route::content) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    write_file(root() / "a.txt", "edited while fetching");
  });
  auto done = fetch_file(session(), "a.txt", seen);
  editor.join();
  ASSERT_TRUE(done) << sync_error_text(done.error());
  // false: the edited file wins, the finished download stays at its path and no base row is
  // written.
  EXPECT_FALSE(*done);
  EXPECT_EQ(read_file(root() / "a.txt"), "edited while fetching");
  EXPECT_EQ(read_file(download_path(session(), *row.sha).value()), "the drive's version");
  EXPECT_FALSE(base("a.txt"));

  // The next pass plans from the edited file; the download is only checked, not fetched again.
  drive.clear_log();
  auto st = stat_local(system_file_system(), root() / "a.txt");
  // The fact now matches the disk, so the fetch replaces the edited file with the drive's version.
  LocalFact now{(root() / "a.txt").string(), st->size, st->mtime};
  ASSERT_TRUE(fetch_file(session(), "a.txt", now).value());
  EXPECT_EQ(drive.request_count(route::content), 0u);
  EXPECT_EQ(read_file(root() / "a.txt"), "the drive's version");
}

TEST_F(OneFileTest, ThePlaceholderLayerDecidesBeforeAnyDownload) {
  seed_drive("p.txt", "content");
  struct Case {
    PlaceAnswer answer;
    bool done;
  };
  for (Case c : {Case{PlaceAnswer::Placed, true}, Case{PlaceAnswer::LocalChanged, false}}) {
    // The scripted answer decides before any download: Placed gives true, LocalChanged false, and
    // content is never requested.
    fake_on_demand().place_as = [&](Session&, std::string_view, const std::optional<LocalFact>&, const RemoteEntry&,
                                    std::string_view) -> Result<PlaceAnswer> { return c.answer; };
    EXPECT_EQ(fetch_file(session(), "p.txt", std::nullopt).value(), c.done);
  }
  EXPECT_EQ(drive.request_count(route::content), 0u);
}

TEST_F(OneFileTest, SendRecordsBaseAndDriveRowsOnlyWhenTheFileIsAsPlanned) {
  LocalFact fact = write_local("up.txt", "to send");
  write_local("up.txt", "changed after the scan!");
  // The file changed since fact, so nothing is uploaded and no base row is written.
  EXPECT_FALSE(send_file(session(), "up.txt", fact, sha_of("to send"), "").value());
  EXPECT_EQ(drive.request_count(route::upload_start), 0u);
  EXPECT_FALSE(base("up.txt"));

  // Rewritten with the sent content and a fresh fact, so the file is as planned.
  fact = write_local("up.txt", "to send");
  ASSERT_TRUE(send_file(session(), "up.txt", fact, sha_of("to send"), "").value());
  auto held = drive.file("up.txt");
  ASSERT_TRUE(held);
  EXPECT_EQ(drive.file_bytes("up.txt"), "to send");
  // Base row: the drive's id, the sha, 7 bytes for "to send" and the fact's mtime.
  EXPECT_EQ(base("up.txt"),
            (BaseEntry{"up.txt", held->id, sha_of("to send"), 7, static_cast<std::int64_t>(fact.mtime)}));
  auto row = remote("up.txt");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, held->id);
  EXPECT_EQ(row->sha, sha_of("to send"));
}

TEST_F(OneFileTest, RecordTransferByOutcome) {
  const std::string sha = sha_of("content");
  const std::uint64_t mtime_ns = 1'700'000'000'500'000'000;
  // before is the drive row each case starts from; current is the drive's own row carried by a
  // conflict.
  const RemoteEntry before{"old-id", "f.txt", 3, 5.0, sha_of("old")};
  const RemoteEntry current{"cur-id", "f.txt", 9, 6.0, sha_of("theirs")};
  struct Case {
    const char* name;
    UploadOutcome outcome;
    std::optional<bool> sent;  // none: an error
    std::optional<BaseEntry> base_after;
    std::optional<RemoteEntry> remote_after;
  };
  // Only a completed upload with an id writes a base row. Without a drive time the remote mtime
  // comes from mtime_ns: 1,700,000,000,500,000,000 ns is 1,700,000,000.5 s. A missing id is an
  // error and leaves before; a conflict replaces the row with current, or removes it when there is
  // none.
  const Case cases[] = {
      {"done with time", UploadDone{"f1", 1234.5}, true, BaseEntry{"f.txt", "f1", sha, 7, 1'700'000'000'500'000'000},
       RemoteEntry{"f1", "f.txt", 7, 1234.5, sha}},
      {"done without time", UploadDone{"f1", std::nullopt}, true,
       BaseEntry{"f.txt", "f1", sha, 7, 1'700'000'000'500'000'000},
       RemoteEntry{"f1", "f.txt", 7, 1'700'000'000.5, sha}},
      {"done without id", UploadDone{"", 1234.5}, std::nullopt, std::nullopt, before},
      {"changed", UploadChanged{}, false, std::nullopt, before},
      {"conflict with current", UploadConflict{current}, false, std::nullopt, current},
      {"conflict without current", UploadConflict{std::nullopt}, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case starts from before alone, with any row left by the last case removed.
    ASSERT_TRUE(session().db.base_delete("f.txt"));
    ASSERT_TRUE(session().db.remote_delete_path("f.txt"));
    ASSERT_TRUE(session().db.remote_delete_id("f1"));
    ASSERT_TRUE(session().db.remote_delete_id("cur-id"));
    ASSERT_TRUE(session().db.remote_upsert(before));
    auto sent = record_transfer(session(), "f.txt", 7, mtime_ns, sha, c.outcome);
    if (c.sent) {
      ASSERT_TRUE(sent) << c.name;
      EXPECT_EQ(*sent, *c.sent) << c.name;
    } else {
      ASSERT_FALSE(sent) << c.name;
      EXPECT_EQ(sync_error_text(sent.error()), "vostal answered 200: no file id");
    }
    EXPECT_EQ(base("f.txt"), c.base_after) << c.name;
    EXPECT_EQ(remote("f.txt"), c.remote_after) << c.name;
  }
}

TEST_F(OneFileTest, PlaceholderIdentityOnlyWithFilesOnDemandActiveAndRetriedWhenItFails) {
  std::vector<std::string> written;
  bool refuse = false;
  // Records each request as path|id|sha|size|mtime; refuse makes it fail with EBUSY.
  fake_on_demand().mark_as = [&](const fs::path& path, std::string_view id, std::string_view sha,
                                 const LocalStat& expected) -> Result<void> {
    written.push_back(path.string() + "|" + std::string(id) + "|" + std::string(sha) + "|" +
                      std::to_string(expected.size) + "|" + std::to_string(expected.mtime));
    if (refuse) return fail(SyncError::io(EBUSY));
    return {};
  };
  struct Case {
    bool connected;
    bool on_demand;
    bool refuse;
    std::size_t calls;
    bool retried;
  };
  const Case cases[] = {
      {false, true, false, 0, false},
      {true, false, false, 0, false},
      {true, true, false, 1, false},
      {true, true, true, 1, true},
  };
  // The mark is asked only with the size and time of the base row.
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"d/a.txt", "id1", "sha1", 7, 1'700'000'000'000'000'000}));
  for (const Case& c : cases) {
    written.clear();
    // Cleared each case so an entry can only come from that case.
    session().identity_retry.clear();
    session().on_demand_connected = c.connected;
    session().config.on_demand = c.on_demand;
    refuse = c.refuse;
    // Marks only when connected and the setting is on; a refused mark leaves an identity_retry
    // entry with the id and sha to try again.
    mark_placeholder_synced(session(), "d/a.txt", "id1", "sha1");
    ASSERT_EQ(written.size(), c.calls);
    if (c.calls) {
      EXPECT_EQ(written[0], (root() / "d" / "a.txt").string() + "|id1|sha1|7|1700000000000000000");
    }
    EXPECT_EQ(session().identity_retry.contains("d/a.txt"), c.retried);
    if (c.retried) {
      EXPECT_EQ(session().identity_retry["d/a.txt"], (IdentityRetry{"id1", "sha1"}));
    }
  }
  session().on_demand_connected = false;
}

}  // namespace
}  // namespace vostal
