// Uploads of the drive client against the fake drive: pieces, resuming through
// "have", the shared retry limit, conflicts, a full drive and local changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "api/transfers.h"
#include "support/content_hash.h"
#include "support/signed_in_drive.h"

namespace vostal {
namespace {

using testing::sha_of;
using testing::TempDir;
using testing::write_file;
namespace route = fake::route;
using namespace std::chrono_literals;

// The bytes cycle through 23 values from seed. Since 1000 mod 23 is 11, each 1000-byte piece
// starts at a different point in the cycle, so a piece stored at the wrong offset changes the
// content hash.
std::string pattern(std::size_t n, char seed = 'a') {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

class UploadTest : public testing::SignedInDriveTest {
 protected:
  void SetUp() override {
    SignedInDriveTest::SetUp();
    // If the base setup failed there is no usable drive, so the piece size is not set.
    if (HasFatalFailure()) return;
    drive.set_piece_size(1000);
  }

  // Each call builds a fresh client from the signed-in config. Only the paced test passes a
  // nonzero up_kbps, and every other test expects no time to pass. On failure the expectation is
  // recorded and a default client is returned.
  ApiClient client(std::uint64_t up_kbps = 0) {
    Config config = drive_config();
    config.up_kbps = up_kbps;
    auto made = make_api_client(config, clock);
    EXPECT_TRUE(made);
    return made ? *made : ApiClient{};
  }

  // Writes the bytes locally and uploads them as planned with that content.
  Result<UploadOutcome> upload(const std::string& path, const std::string& bytes,
                               const std::optional<std::string>& base = std::nullopt) {
    // Every upload in this fixture reads the same local file, so each call overwrites the bytes of
    // the previous one; the mtime 1700000123.5 comes back in UploadDone.
    write_file(files / "local", bytes);
    return upload_file(client(), path, files / "local", bytes.size(), sha_of(bytes), 1700000123.5, base, clock);
  }

  std::vector<std::string> piece_targets() const {
    std::vector<std::string> targets;
    for (const auto& r : drive.requests()) {
      // Only the query part is kept, for example "?at=2000", so piece order and offsets can be
      // compared directly.
      if (r.route == route::upload_piece) targets.push_back(r.target.substr(r.target.find('?')));
    }
    return targets;
  }

  // The FakeClock moves only when the upload pauses or paces, so elapsed() adds up just those
  // waits since the fixture was built.
  Clock::Duration elapsed() const { return clock.now() - started; }

  TempDir files;
  FakeClock clock;
  // started depends on clock being declared and built first.
  Clock::Instant started = clock.now();
};

TEST_F(UploadTest, ANewFileGoesUpInPiecesOfTheDrivesSize) {
  // 3500 bytes in pieces of 1000 gives four pieces at 0, 1000, 2000 and 3000, the last one 500
  // bytes long.
  std::string bytes = pattern(3500);
  auto outcome = upload("docs/report.txt", bytes);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  auto stored = drive.file("docs/report.txt");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*outcome, UploadOutcome(UploadDone{stored->id, 1700000123.5}));
  EXPECT_EQ(drive.file_bytes("docs/report.txt"), bytes);
  EXPECT_EQ(piece_targets(), (std::vector<std::string>{"?at=0", "?at=1000", "?at=2000", "?at=3000"}));
  EXPECT_EQ(drive.request_count(route::upload_finish), 1u);
  EXPECT_EQ(elapsed(), 0ns);
}

TEST_F(UploadTest, ContentTheDriveHoldsAlreadyIsDoneWithoutAPiece) {
  std::string bytes = pattern(2000);
  std::string id = drive.put_file("a.bin", bytes);
  // The base hash differs from the drive's file, yet matching content alone ends the upload, with
  // no mtime in the outcome.
  auto outcome = upload("a.bin", bytes, sha_of("older"));
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_EQ(*outcome, UploadOutcome(UploadDone{id, std::nullopt}));
  EXPECT_EQ(drive.request_count(route::upload_piece), 0u);
  EXPECT_EQ(drive.request_count(route::upload_finish), 0u);
}

TEST_F(UploadTest, AnInterruptedUploadResumesFromWhatTheDriveHas) {
  std::string bytes = pattern(3500);
  // The first attempt finds the file shorter than planned after two pieces.
  write_file(files / "local", bytes.substr(0, 2500));
  // The planned size is 3500 but the file holds 2500, so the short read ends the attempt as
  // UploadChanged, with the first two pieces already on the drive.
  auto first = upload_file(client(), "r.bin", files / "local", bytes.size(), sha_of(bytes), 1.0, std::nullopt, clock);
  ASSERT_TRUE(first) << sync_error_text(first.error());
  EXPECT_EQ(*first, UploadOutcome(UploadChanged{}));
  EXPECT_FALSE(drive.file("r.bin"));

  // Clearing the log leaves only the second attempt's pieces, which start at 2000 because the
  // drive reports having 2000 bytes.
  drive.clear_log();
  auto second = upload("r.bin", bytes);
  ASSERT_TRUE(second) << sync_error_text(second.error());
  EXPECT_TRUE(std::holds_alternative<UploadDone>(*second));
  EXPECT_EQ(piece_targets(), (std::vector<std::string>{"?at=2000", "?at=3000"}));
  EXPECT_EQ(drive.file_bytes("r.bin"), bytes);

  // Every byte there already: straight to the finish.
  drive.fail_next(route::upload_finish, 503);
  // A 503 at the finish surfaces as Offline after every piece has been stored, so the retry sends
  // no piece and goes straight to one finish.
  auto cut = upload("s.bin", bytes);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::Offline);
  drive.clear_log();
  auto again = upload("s.bin", bytes);
  ASSERT_TRUE(again) << sync_error_text(again.error());
  EXPECT_TRUE(std::holds_alternative<UploadDone>(*again));
  EXPECT_EQ(drive.request_count(route::upload_piece), 0u);
  EXPECT_EQ(drive.request_count(route::upload_finish), 1u);
}

TEST_F(UploadTest, ConflictsAndRefusalsOfTheDrive) {
  struct Case {
    const char* name;
    std::function<void(fake::FakeDrive&)> arrange;
    std::function<void(const Result<UploadOutcome>&, fake::FakeDrive&)> check;
  };
  // The conflict must carry the drive's current entry for p/x.txt: same id, path and hash.
  auto conflict_with_entry = [](const Result<UploadOutcome>& outcome, fake::FakeDrive& drive) {
    ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
    auto* conflict = std::get_if<UploadConflict>(&*outcome);
    ASSERT_TRUE(conflict);
    ASSERT_TRUE(conflict->current);
    EXPECT_EQ(conflict->current->id, drive.file("p/x.txt")->id);
    EXPECT_EQ(conflict->current->path, "p/x.txt");
    EXPECT_EQ(conflict->current->sha, drive.file("p/x.txt")->sha);
  };
  // status defaults to 0 for errors that come with no HTTP status, such as Full and Offline.
  auto error_is = [](ErrorKind kind, std::uint16_t status = 0) {
    return [kind, status](const Result<UploadOutcome>& outcome, fake::FakeDrive&) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, kind) << sync_error_text(outcome.error());
      EXPECT_EQ(outcome.error().status, status);
    };
  };
  std::vector<Case> cases = {
      {"another computer changed the file (start)", [](fake::FakeDrive& d) { d.put_file("p/x.txt", "theirs"); },
       conflict_with_entry},
      {"another computer changed the file (finish)",
       [](fake::FakeDrive& d) {
         // The answer names a different path, "elsewhere", and a 64-character hash, so the check
         // can show which fields the client takes from it.
         d.fail_next(route::upload_finish, 409, 1,
                     R"({"error":"changed","current":{"id":"f9","path":"elsewhere","size":6,"mtime":1.0,"sha":")" +
                         std::string(64, 'e') + R"("}})");
       },
       [](const Result<UploadOutcome>& outcome, fake::FakeDrive&) {
         ASSERT_TRUE(outcome);
         auto* conflict = std::get_if<UploadConflict>(&*outcome);
         ASSERT_TRUE(conflict && conflict->current);
         EXPECT_EQ(conflict->current->id, "f9");
         EXPECT_EQ(conflict->current->path, "p/x.txt");  // the upload's own path, not the answer's
       }},
      {"a conflict without a usable entry",
       [](fake::FakeDrive& d) { d.fail_next(route::upload_start, 409, 1, R"({"error":"changed"})"); },
       [](const Result<UploadOutcome>& outcome, fake::FakeDrive&) {
         ASSERT_TRUE(outcome);
         EXPECT_EQ(*outcome, UploadOutcome(UploadConflict{std::nullopt}));
       }},
      {"another 409 at the start", [](fake::FakeDrive& d) { d.make_folder("p/x.txt"); },
       error_is(ErrorKind::Server, 409)},
      {"the drive is full at the start", [](fake::FakeDrive& d) { d.set_quota(100); }, error_is(ErrorKind::Full)},
      {"the drive is full on a piece", [](fake::FakeDrive& d) { d.fail_next(route::upload_piece, 507); },
       error_is(ErrorKind::Full)},
      {"the drive is full at the finish", [](fake::FakeDrive& d) { d.fail_next(route::upload_finish, 507); },
       error_is(ErrorKind::Full)},
      {"no upload id", [](fake::FakeDrive& d) { d.fail_next(route::upload_start, 200, 1, R"({"piece":5})"); },
       error_is(ErrorKind::Server, 200)},
      {"a piece answer without have", [](fake::FakeDrive& d) { d.fail_next(route::upload_piece, 200, 1, "{}"); },
       error_is(ErrorKind::Server, 200)},
      {"a piece 409 without have",
       [](fake::FakeDrive& d) { d.fail_next(route::upload_piece, 409, 1, R"({"error":"no"})"); },
       error_is(ErrorKind::Server, 409)},
      {"a finish 409 without have",
       [](fake::FakeDrive& d) { d.fail_next(route::upload_finish, 409, 1, R"({"error":"no"})"); },
       error_is(ErrorKind::Server, 409)},
      {"a piece refused otherwise", [](fake::FakeDrive& d) { d.fail_next(route::upload_piece, 403); },
       error_is(ErrorKind::Server, 403)},
      {"the server fails", [](fake::FakeDrive& d) { d.fail_next(route::upload_piece, 503); },
       error_is(ErrorKind::Offline)},
  };
  // Each case gets its own drive and home, so fail_next and the quota of one case cannot reach the
  // next one; the config is built by hand to point at that drive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeDrive fresh;
    ASSERT_TRUE(fresh.start());
    TempDir home;
    ASSERT_TRUE(testing::save_issued_tokens(fresh, home.path()));
    fresh.set_piece_size(1000);
    c.arrange(fresh);
    Config config;
    config.server = fresh.server_url();
    config.account = fresh.account_url();
    config.state_folder = home.path();
    auto made = make_api_client(config, clock);
    ASSERT_TRUE(made);
    std::string bytes = pattern(2500);
    write_file(files / "local", bytes);
    // The base sha_of("ours") differs from whatever the drive holds, for example "theirs" in the
    // first case.
    auto outcome =
        upload_file(*made, "p/x.txt", files / "local", bytes.size(), sha_of(bytes), 1.0, sha_of("ours"), clock);
    c.check(outcome, fresh);
  }
}

TEST_F(UploadTest, LockedAndMisplacedAnswersShareOneLimitOfFive) {
  // A 409 that sends the upload back, then a locked upload: both worked around.
  drive.fail_next(route::upload_piece, 409, 1, R"({"error":"elsewhere","have":0})");
  std::string bytes = pattern(1500);
  auto outcome = upload("a.bin", bytes);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_TRUE(std::holds_alternative<UploadDone>(*outcome));
  drive.clear_log();

  // Five 423s are worked around: six sends at 0 and then one at 1000. A sixth 423 exceeds the
  // limit and ends the upload after six piece requests.
  drive.fail_next(route::upload_piece, 423, 5, R"({"error":"locked"})");
  outcome = upload("b.bin", bytes);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_EQ(drive.file_bytes("b.bin"), bytes);
  EXPECT_EQ(piece_targets(),
            (std::vector<std::string>{"?at=0", "?at=0", "?at=0", "?at=0", "?at=0", "?at=0", "?at=1000"}));
  EXPECT_EQ(elapsed(), 10s);  // two seconds after each 423

  drive.clear_log();
  drive.fail_next(route::upload_piece, 423, 6, R"({"error":"locked"})");
  outcome = upload("c.bin", bytes);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(sync_error_text(outcome.error()), "vostal answered 423: locked");
  EXPECT_EQ(drive.request_count(route::upload_piece), 6u);

  // The limit counts the finish's 409s with the pieces' 423s.
  drive.clear_log();
  // Four 423s are followed by pieces at 0 and 1000. The first finish 409 names have 1500, the full
  // size, and makes five; the second 409 makes six and ends the upload, with two finishes counted.
  drive.fail_next(route::upload_piece, 423, 4);
  drive.fail_next(route::upload_finish, 409, 2, R"({"error":"again","have":1500})");
  outcome = upload("d.bin", bytes);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(sync_error_text(outcome.error()), "vostal answered 409: again");
  EXPECT_EQ(drive.request_count(route::upload_finish), 2u);
}

// A finish that says the drive holds less than the size sends the pieces from there again.
TEST_F(UploadTest, AFinishThatAsksForBytesAgainResendsFromWhereItSays) {
  drive.fail_next(route::upload_finish, 409, 1, R"({"error":"incomplete","have":1000})");
  std::string bytes = pattern(2500);
  auto outcome = upload("again.bin", bytes);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_TRUE(std::holds_alternative<UploadDone>(*outcome));
  // The drive had all of it after all: its 409 for the resent piece moves the upload to the end.
  EXPECT_EQ(piece_targets(), (std::vector<std::string>{"?at=0", "?at=1000", "?at=2000", "?at=1000"}));
  EXPECT_EQ(drive.request_count(route::upload_finish), 2u);
  EXPECT_EQ(drive.file_bytes("again.bin"), bytes);
}

TEST_F(UploadTest, AnAnswerThatNeverMovesOnEndsTheUpload) {
  // Every piece answer says have 0, so the upload never moves past offset 0. The sixth such answer
  // ends it as a Server error with status 200.
  drive.fail_next(route::upload_piece, 200, 100, R"({"have":0})");
  auto outcome = upload("a.bin", pattern(1500));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Server);
  EXPECT_EQ(outcome.error().status, 200);
  EXPECT_EQ(drive.request_count(route::upload_piece), 6u);
}

// Each piece advances the upload by only one byte, so progress never stops on its own; the client
// stops at 24 requests, pieces and finishes together, and no file is created.
TEST_F(UploadTest, ADriveThatTakesAByteAtATimeIsStoppedWithinABudget) {
  // Three pieces of 1000 bytes; the drive keeps one byte of each.
  drive.take_piece_bytes(1);
  auto outcome = upload("creep.bin", pattern(3000));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::Server);
  EXPECT_EQ(sync_error_text(outcome.error()),
            "vostal answered 200: the drive asked for more pieces than the file has (24 requests); the upload was "
            "stopped");
  EXPECT_EQ(drive.request_count(route::upload_piece) + drive.request_count(route::upload_finish), 24u);
  EXPECT_FALSE(drive.file("creep.bin"));

  // A drive that takes everything after a while is still served.
  drive.take_piece_bytes(0);
  drive.clear_log();
  std::string bytes = pattern(3000);
  outcome = upload("creep.bin", bytes);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_EQ(drive.file_bytes("creep.bin"), bytes);
}

TEST_F(UploadTest, PieceSizesFromTheDrive) {
  // 0 is taken as one byte.
  drive.set_piece_size(0);
  auto outcome = upload("tiny.txt", "hello");
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_EQ(piece_targets(), (std::vector<std::string>{"?at=0", "?at=1", "?at=2", "?at=3", "?at=4"}));

  // An absurd piece size is neither allocated nor sent in one body.
  drive.clear_log();
  // The piece size is 2^62, yet each piece is capped at 64 MiB (67108864 bytes), so 64 MiB + 12345
  // bytes goes up as two pieces; the hash check shows both arrived intact.
  drive.set_piece_size(std::uint64_t{1} << 62);
  std::string big = pattern((64u << 20) + 12345);
  outcome = upload("big.bin", big);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_EQ(piece_targets(), (std::vector<std::string>{"?at=0", "?at=" + std::to_string(64u << 20)}));
  EXPECT_EQ(drive.file("big.bin")->sha, sha_of(big));
}

TEST_F(UploadTest, TheLocalFileChangingWhileItIsSent) {
  std::string planned = pattern(2500);
  // Same length, other bytes: the drive refuses the finish with 422.
  write_file(files / "local", pattern(2500, 'A'));
  auto outcome =
      upload_file(client(), "a.bin", files / "local", planned.size(), sha_of(planned), 1.0, std::nullopt, clock);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_EQ(*outcome, UploadOutcome(UploadChanged{}));
  EXPECT_FALSE(drive.file("a.bin"));

  // Grown since: sent up to the planned size.
  write_file(files / "local", planned + "more");
  outcome = upload_file(client(), "b.bin", files / "local", planned.size(), sha_of(planned), 1.0, std::nullopt, clock);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_TRUE(std::holds_alternative<UploadDone>(*outcome));
  EXPECT_EQ(drive.file_bytes("b.bin"), planned);
}

TEST_F(UploadTest, OnlyRegularFilesAreReadAndAFifoNeverBlocks) {
  // Opening a FIFO for reading blocks until a writer appears, so this test would hang if the
  // upload opened it.
  ASSERT_EQ(::mkfifo((files / "fifo").c_str(), 0600), 0);
  write_file(files / "target", "hello");
  // The link points at a five-byte "hello" that matches the planned size and hash, so only the
  // file's kind can make it fail.
  ASSERT_EQ(::symlink((files / "target").c_str(), (files / "link").c_str()), 0);
  // All three fail with an Io error before any piece is sent.
  for (const char* name : {"fifo", "link", "missing"}) {
    SCOPED_TRACE(name);
    auto outcome =
        upload_file(client(), std::string("n/") + name, files / name, 5, sha_of("hello"), 1.0, std::nullopt, clock);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::Io);
  }
  EXPECT_EQ(drive.request_count(route::upload_piece), 0u);
}

TEST_F(UploadTest, APacedUploadTakesItsTimeOnTheClock) {
  // A 1 MiB piece holds the whole file in one request, so the sixteen steps (1 MiB / 64 KiB) come
  // from pacing alone, not from pieces.
  drive.set_piece_size(std::uint64_t{1} << 20);
  std::string bytes = pattern(1u << 20);
  write_file(files / "local", bytes);
  // 64 KiB/s, sixteen steps of 64 KiB: the last one starts 15 s after the
  // first, less the half second an idle throttle lends.
  auto outcome =
      upload_file(client(64), "slow.bin", files / "local", bytes.size(), sha_of(bytes), 1.0, std::nullopt, clock);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  EXPECT_EQ(drive.file_bytes("slow.bin"), bytes);
  EXPECT_EQ(elapsed(), 14500ms);
}

}  // namespace
}  // namespace vostal
