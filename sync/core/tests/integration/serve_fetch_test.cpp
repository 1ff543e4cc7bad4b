// Serving placeholders' data against the fake drive: programs open placeholders through the
// layer, the fetch callback downloads and hands the data over, checked by size, range and sha.
#include "ondemand/serve_fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "api/tokens.h"
#include "cloud/placeholder_mode.h"
#include "cloud/placeholder_record.h"
#include "cloud/record_store.h"
#include "fake_drive/fake_drive.h"
#include "ondemand/placeholders.h"
#include "ondemand/support.h"
#include "support/cloud_root.h"
#include "support/http_recorder.h"
#include "support/signed_in_drive.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;
using ondemand::placeholder_state;
using ondemand::PlaceholderIdentity;
using namespace std::chrono_literals;
namespace route = fake::route;

std::string content_of(std::size_t size, int seed = 1) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((seed + i * 31 + i / 4096) % 251);
  return s;
}

std::vector<cloud::ByteRange> on_disk(const fs::path& p) {
  auto record = cloud::read_record(p, false);
  EXPECT_TRUE(record && *record) << p;
  return record && *record ? (*record)->on_disk : std::vector<cloud::ByteRange>{};
}

// The first `length` bytes of a file, read as the layer reads one that has no permission bits.
std::string read_as_layer(const fs::path& p, std::size_t length) {
  const int fd = cloud::open_for_layer(p.string(), O_RDONLY);
  if (fd < 0) return "cannot open " + p.string();
  std::string bytes(length, '\0');
  const ssize_t n = pread(fd, bytes.data(), length, 0);
  close(fd);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds within = 10s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ServeFetchTest : public CloudRootTest {
 protected:
  void SetUp() override {
    CloudRootTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(drive.start());
    ASSERT_TRUE(testing::save_issued_tokens(drive, dir / "app"));
  }
  void TearDown() override {
    if (key) {
      EXPECT_TRUE(cloud::disconnect_root(key));
    }
    unsetenv("VOSTAL_OD_DEBUG");
    cloud::set_layer_clock(system_clock());
    cloud::set_fetch_timeout(60s);
  }

  ApiClient client(const std::string& server = "") {
    Config config;
    config.server = server.empty() ? drive.server_url() : server;
    config.account = drive.account_url();
    config.state_folder = dir / "app";
    auto made = make_api_client(config);
    EXPECT_TRUE(made);
    return made ? *made : ApiClient{};
  }

  void connect(ApiClient api, cloud::CallbackRuns runs = cloud::CallbackRuns::OnLayerThread) {
    context = make_fetch_context(std::move(api));
    auto connected = cloud::connect_root(root, on_fetch_data, context.get(), fs::path(), runs);
    ASSERT_TRUE(connected) << sync_error_text(connected.error());
    key = *connected;
  }

  // A drive file and its placeholder, content absent.
  fs::path drive_file(const std::string& name, const std::string& bytes) {
    drive.put_file(name, bytes);
    auto info = drive.file(name);
    EXPECT_TRUE(info);
    return place(name, bytes.size(), PlaceholderIdentity::of(info->id, info->sha).bytes);
  }

  std::vector<fake::LoggedRequest> content_requests() const {
    std::vector<fake::LoggedRequest> out;
    for (auto& r : drive.requests())
      if (r.route == route::content) out.push_back(r);
    return out;
  }

  fake::FakeDrive drive;
  std::shared_ptr<FetchContext> context;
  cloud::ConnectionKey key = 0;
};

TEST_F(ServeFetchTest, OffsetIsRoundedDownAndOnlyARangedStartSendsRange) {
  connect(client());
  const std::string bytes = content_of(20'000);
  const fs::path p = drive_file("f.bin", bytes);

  auto read = cloud::open_read(p, 5'000, 100);
  ASSERT_TRUE(read) << sync_error_text(read.error());
  EXPECT_EQ(read->bytes(), bytes.substr(5'000, 100));
  ASSERT_TRUE(eventually([&] { return on_disk(p) == std::vector<cloud::ByteRange>{{4096, 20'000 - 4096}}; }));
  auto seen = content_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].has_range);
  EXPECT_EQ(seen[0].range, "bytes=4096-");

  // From offset 0 no Range goes out, and the content checks out against its sha: it stays.
  const fs::path q = drive_file("g.bin", bytes);
  drive.clear_log();
  {
    auto whole = cloud::open_read(q, 0, bytes.size());
    ASSERT_TRUE(whole) << sync_error_text(whole.error());
    EXPECT_EQ(whole->bytes(), bytes);
  }
  seen = content_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_range);
  std::this_thread::sleep_for(kRedehydrateDelay + 500ms);
  EXPECT_FALSE(placeholder_state(q)->dehydrated);
}

TEST_F(ServeFetchTest, HandsOverWholeMebibytesThenTheRest) {
  connect(client());
  // Slow enough that the first hand-over can be seen on its own, even on a busy machine: the
  // rest takes about a second to come.
  drive.limit_rate(route::content, 500'000);
  const std::string bytes = content_of(1'500'000);
  const fs::path p = drive_file("big.bin", bytes);
  auto first = cloud::open_read(p, 0, 10);
  ASSERT_TRUE(first) << sync_error_text(first.error());
  EXPECT_EQ(on_disk(p), (std::vector<cloud::ByteRange>{{0, 1'048'576}}));
  ASSERT_TRUE(eventually([&] { return on_disk(p) == std::vector<cloud::ByteRange>{{0, 1'500'000}}; }));
  EXPECT_EQ(testing::read_file(p), bytes);
}

// The bytes served are not the content the placeholder was synced with: the reader gets an
// error rather than them, and what came before the check is freed again.
TEST_F(ServeFetchTest, ShaMismatchFailsTheReaderAndFreesWhatCame) {
  connect(client());
  for (std::size_t size : {std::size_t{9'000}, std::size_t{1'500'000}}) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size) + ".bin";
    const std::string bytes = content_of(size);
    drive.put_file(name, bytes);
    auto info = drive.file(name);
    const fs::path p = place(name, bytes.size(), PlaceholderIdentity::of(info->id, std::string(64, 'e')).bytes);
    EXPECT_FALSE(cloud::open_read(p, 0, bytes.size()));
    EXPECT_TRUE(eventually([&] { return on_disk(p).empty(); }));
    EXPECT_TRUE(placeholder_state(p)->dehydrated);
  }
}

// A ranged fetch takes only a part that starts where it asked: 416 means the file is gone,
// and a 200 (the whole file from its first byte) is not handed to a read from the middle.
TEST_F(ServeFetchTest, ARangedFetchAnswered416Or200FailsAndWritesNothing) {
  connect(client());
  const std::string bytes = content_of(20'000);
  const fs::path p = drive_file("f.bin", bytes);
  for (int status : {416, 200}) {
    SCOPED_TRACE(status);
    drive.clear_log();
    drive.fail_next(route::content, status, 1, status == 200 ? bytes : std::string(), "application/octet-stream");
    auto read = cloud::open_read(p, 5'000, 100);
    EXPECT_FALSE(read);
    auto seen = content_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, "bytes=4096-");
    EXPECT_TRUE(on_disk(p).empty());
  }
  // The next read is served as usual.
  auto read = cloud::open_read(p, 5'000, 100);
  ASSERT_TRUE(read) << sync_error_text(read.error());
  EXPECT_EQ(read->bytes(), bytes.substr(5'000, 100));
}

TEST_F(ServeFetchTest, GoneFileFailsWithItsDebugLine) {
  connect(client());
  const fs::path p = drive_file("f.bin", content_of(5'000));
  ASSERT_TRUE(drive.remove_file("f.bin"));
  setenv("VOSTAL_OD_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  auto read = cloud::open_read(p, 0, 10);
  std::this_thread::sleep_for(200ms);  // the debug line is written just before the failure
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(read);
  EXPECT_NE(lines.find("   [ondemand] fetch asked\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" (0, 10))\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("done: Err(vostal answered 404: the file is not in vostal any more)"), std::string::npos)
      << lines;
  EXPECT_TRUE(on_disk(p).empty());
}

// Fetches one after another are served on the thread that raised them (a reader of the mount's),
// over the connection the client keeps open: a burst of small files read one at a time wakes no
// serving thread and starts no connection per file.
TEST_F(ServeFetchTest, FetchesOneAfterAnotherRunOnTheirOwnThreadAndKeepTheConnection) {
  connect(client(), cloud::CallbackRuns::OnRaisingThread);
  std::vector<std::pair<fs::path, std::string>> files;
  for (int i = 0; i < 30; ++i) {
    files.emplace_back(fs::path(), content_of(5'000, i));
    files.back().first = drive_file("small" + std::to_string(i), files.back().second);
  }
  drive.clear_log();
  for (const auto& [path, bytes] : files) {
    auto read = cloud::open_read(path, 0, bytes.size());
    ASSERT_TRUE(read) << path;
    EXPECT_EQ(read->bytes(), bytes);
  }
  EXPECT_EQ(drive.request_count(route::content), files.size());
  EXPECT_LE(drive.connection_count(), 2u);
  EXPECT_EQ(context->serving.threads(), 0u);
}

// A download on the raising thread holds that thread, and the end of its callback, which the
// disconnection waits for: stopping the fetches ends it at once, however long the drive stalls,
// and fails the reader rather than hand it holes; later fetches fail without asking the drive.
TEST_F(ServeFetchTest, StoppingTheFetchesEndsAStalledDownloadAndEveryLaterOne) {
  connect(client(), cloud::CallbackRuns::OnRaisingThread);
  const fs::path stalled = drive_file("stalled.bin", content_of(5'000));
  const fs::path later = drive_file("later.bin", content_of(5'000, 2));
  drive.stall(route::content, 600s, 1);
  auto read = std::async(std::launch::async, [&] { return cloud::open_read(stalled, 0, 10).has_value(); });
  ASSERT_TRUE(eventually([&] { return drive.request_count(route::content) >= 1; }));
  stop_fetches(*context);
  ASSERT_EQ(read.wait_for(30s), std::future_status::ready) << "the stalled download did not end";
  EXPECT_FALSE(read.get());
  EXPECT_TRUE(on_disk(stalled).empty());
  EXPECT_FALSE(cloud::open_read(later, 0, 10));
  EXPECT_EQ(drive.request_count(route::content), 1u);
  EXPECT_TRUE(on_disk(later).empty());
}

TEST_F(ServeFetchTest, SeventhRequestWaitsForOneOfSix) {
  connect(client());
  std::vector<fs::path> files;
  for (int i = 0; i < 7; ++i) files.push_back(drive_file("f" + std::to_string(i), content_of(5'000, i)));
  drive.stall(route::content, 3s, 7);
  std::vector<std::future<bool>> reads;
  for (const auto& f : files)
    reads.push_back(std::async(std::launch::async, [f] { return cloud::open_read(f, 0, 10).has_value(); }));
  ASSERT_TRUE(eventually([&] { return drive.request_count(route::content) >= 6; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(drive.request_count(route::content), 6u);
  {
    std::lock_guard lock(context->running_mutex);
    EXPECT_EQ(context->running, 6u);
  }
  for (auto& r : reads) EXPECT_TRUE(r.get());
  EXPECT_EQ(drive.request_count(route::content), 7u);
}

TEST_F(ServeFetchTest, SlowLimitStillServesBeforeTheRequestTimer) {
  // Virtual time: 2 MB at 16 KiB/s takes minutes, and a mebibyte alone outlasts the timer.
  FakeClock clock;
  cloud::set_layer_clock(clock);
  ApiClient api = client();
  api.down = std::make_shared<Throttle>(16 * 1024, clock);
  connect(api);
  const std::string bytes = content_of(2'000'000);
  const fs::path p = drive_file("slow.bin", bytes);
  auto read = cloud::open_read(p, 0, bytes.size());
  ASSERT_TRUE(read) << sync_error_text(read.error());
  EXPECT_EQ(read->bytes(), bytes);
}

// Answers the fake drive never gives, from a recording server.
class ServeOddAnswerTest : public ServeFetchTest {
 protected:
  fs::path recorded_file(const std::string& name, std::uint64_t size) {
    return place(name, size, PlaceholderIdentity::of("file-1", std::string(64, 'a')).bytes);
  }
  HttpRecorder recorder;
};

TEST_F(ServeOddAnswerTest, ShortBodyIsHandedOverThenFailed) {
  connect(client(recorder.url()));
  struct Case {
    std::size_t received;
    std::uint64_t handed;  // whole blocks only: the file goes on past the cut
  };
  const Case cases[] = {{8'192, 8'192}, {8'000, 4'096}};
  int n = 0;
  for (const auto& c : cases) {
    recorder.answer(
        "/", {206, content_of(c.received), "application/octet-stream", {{"Content-Range", "bytes 0-9999/10000"}}});
    const fs::path p = recorded_file("short" + std::to_string(n++), 10'000);
    setenv("VOSTAL_OD_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    // The fetch says why it failed before the reader hears of it.
    auto read = cloud::open_read(p, 0, 10'000);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read) << c.received;
    EXPECT_EQ(on_disk(p), (std::vector<cloud::ByteRange>{{0, c.handed}})) << c.received;
    // Part of its content is still missing, so the file has no permission bits: only the layer
    // reads it, as it would for a program.
    EXPECT_TRUE(read_as_layer(p, c.handed) == content_of(c.received).substr(0, c.handed)) << c.received;
    EXPECT_NE(lines.find("done: Err(the file's content is not the size it says)"), std::string::npos) << lines;
  }
}

TEST_F(ServeOddAnswerTest, AnswerOfAnotherRangeOrSizeHandsNothingOver) {
  connect(client(recorder.url()));
  struct Case {
    std::int64_t offset;
    CannedAnswer answer;
  };
  const std::string body = content_of(10'000);
  // Requests from offset 0 carry no Range, so the recording server sends these as they stand.
  const Case cases[] = {
      // Another start than asked.
      {0, {206, body.substr(4'096), "application/octet-stream", {{"Content-Range", "bytes 4096-9999/10000"}}}},
      // Another file size: another version.
      {0, {206, body, "application/octet-stream", {{"Content-Range", "bytes 0-9999/12000"}}}},
      // No Content-Range at all.
      {0, {206, body, "application/octet-stream", {}}},
      // A whole answer of another size.
      {0, {200, body.substr(0, 8'192), "application/octet-stream", {}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    recorder.answer("/", c.answer);
    const fs::path p = recorded_file("odd" + std::to_string(n++), 10'000);
    auto read = cloud::open_read(p, static_cast<std::uint64_t>(c.offset), 10);
    EXPECT_FALSE(read) << n;
    EXPECT_TRUE(on_disk(p).empty()) << n;
  }
}

}  // namespace
}  // namespace vostal::testing
