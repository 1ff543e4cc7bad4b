// The fetch cycle with a scripted provider: program opens, transfer rules, failures, the
// request timer, disconnection and concurrent callbacks.
#include "cloud/cloud_fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "cloud/placeholder_attributes.h"
#include "cloud/placeholder_record.h"
#include "cloud/record_store.h"
#include "lib/hash.h"
#include "support/cloud_root.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cloud::FetchCallbackInfo;
using cloud::TransferStatus;

constexpr auto kPatience = 30s;  // only a broken layer ever waits this long

// Requests as the provider sees them, handed to the test thread in order.
class RequestQueue {
 public:
  void push(const FetchCallbackInfo& info) {
    std::lock_guard lock(mu_);
    infos_.push_back(info);
    cv_.notify_all();
  }
  FetchCallbackInfo pop() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kPatience, [&] { return !infos_.empty(); })) {
      ADD_FAILURE() << "no fetch request came";
      return {};
    }
    FetchCallbackInfo info = infos_.front();
    infos_.pop_front();
    return info;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FetchCallbackInfo> infos_;
};

std::string content_of(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

Result<void> serve(const FetchCallbackInfo& info, const std::string& content, std::size_t offset, std::size_t length,
                   TransferStatus status = TransferStatus::Success) {
  return cloud::transfer({info.connection_key, info.transfer_key, info.request_key, status,
                          std::span<const char>(content.data() + offset, length), static_cast<std::int64_t>(offset)});
}

class CloudFetchTest : public CloudRootTest {
 protected:
  void SetUp() override {
    CloudRootTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto key = cloud::connect_root(
        root, [](const FetchCallbackInfo& info) { static_cast<RequestQueue*>(info.context)->push(info); }, &queue);
    ASSERT_TRUE(key);
    key_ = *key;
  }
  void TearDown() override {
    if (key_) {
      EXPECT_TRUE(cloud::disconnect_root(key_));
    }
    cloud::set_layer_clock(system_clock());
    cloud::set_fetch_timeout(60s);
  }

  std::future<Result<cloud::ProgramOpen>> open_later(const fs::path& p, std::uint64_t offset, std::uint64_t length) {
    return std::async(std::launch::async, [=] { return cloud::open_read(p, offset, length); });
  }

  RequestQueue queue;
  cloud::ConnectionKey key_ = 0;
};

TEST_F(CloudFetchTest, AProgramOpenGetsExactlyTheServedBytes) {
  const std::string content = content_of(10000, 'a');
  auto p = place("doc.bin", content.size(), identity_of("file-7"));
  struct stat before {};
  ASSERT_EQ(stat(p.c_str(), &before), 0);

  auto opened = open_later(p, 5000, 3000);
  FetchCallbackInfo info = queue.pop();
  EXPECT_EQ(info.identity, identity_of("file-7"));
  EXPECT_EQ(info.path, p);
  EXPECT_EQ(info.file_size, 10000);
  EXPECT_EQ(info.required_offset, 5000);
  EXPECT_EQ(info.required_length, 3000);
  EXPECT_EQ(info.context, &queue);
  ASSERT_TRUE(serve(info, content, 4096, 4096));
  auto got = opened.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes(), content.substr(5000, 3000));

  // The provider goes on to the end with the same request; then the file is whole.
  ASSERT_TRUE(serve(info, content, 0, 4096));
  ASSERT_TRUE(serve(info, content, 8192, 10000 - 8192));
  EXPECT_TRUE(cloud::report_progress(info.connection_key, info.transfer_key, 10000, 10000));
  auto word = cloud::entry_attributes(p);
  ASSERT_TRUE(word);
  EXPECT_EQ(word->attributes & attr::kNotHydratedMask, 0u);
  EXPECT_TRUE(cloud::ensure_local_content(p));  // no second fetch needed
  EXPECT_EQ(read_file(p), content);
  struct stat after {};
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  auto handle = cloud::PlaceholderHandle::open(p, cloud::HandleAccess::Shared);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(cloud::get_info(*handle)->in_sync);
}

// The plan hashes local files; a placeholder's digest is that of the drive's bytes, fetched
// first, never of the holes that stand for them.
TEST_F(CloudFetchTest, HashingAPlaceholderDigestsTheServedBytes) {
  const std::string content = content_of(9000, 'h');
  const fs::path plain = root / "plain.bin";
  {
    std::ofstream out(plain, std::ios::binary);
    out << content;
  }
  auto expected = hash_file(plain);
  ASSERT_TRUE(expected);
  auto p = place("hashed.bin", content.size());
  auto hashing = std::async(std::launch::async, [&] { return hash_file(p); });
  FetchCallbackInfo info = queue.pop();
  EXPECT_EQ(info.required_offset, 0);
  EXPECT_EQ(info.required_length, 9000);
  ASSERT_TRUE(serve(info, content, 0, content.size()));
  auto digest = hashing.get();
  ASSERT_TRUE(digest) << sync_error_text(digest.error());
  EXPECT_EQ(*digest, *expected);
}

TEST_F(CloudFetchTest, PiecesKeepTo4096ByteBlocksButTheLastOne) {
  const std::string content = content_of(10000, 'b');
  auto p = place("blocks.bin", content.size());
  auto opened = open_later(p, 0, content.size());
  FetchCallbackInfo info = queue.pop();
  EXPECT_FALSE(serve(info, content, 0, 5000));     // a middle piece of odd length
  EXPECT_FALSE(serve(info, content, 100, 4096));   // an odd offset
  EXPECT_FALSE(serve(info, content, 8192, 1000));  // short of the end
  EXPECT_FALSE(cloud::transfer({info.connection_key, info.transfer_key, info.request_key, TransferStatus::Success,
                                std::span<const char>(content.data(), 4096), 8192}));  // past the end
  ASSERT_TRUE(serve(info, content, 0, 8192));
  ASSERT_TRUE(serve(info, content, 8192, 10000 - 8192));  // the last piece ends the file
  auto got = opened.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes(), content);
}

TEST_F(CloudFetchTest, AFailureStatusFailsTheOpener) {
  const std::string content = content_of(5000, 'c');
  auto p = place("fails.bin", content.size());
  auto opened = open_later(p, 0, 10);
  FetchCallbackInfo info = queue.pop();
  ASSERT_TRUE(serve(info, content, 0, 0, TransferStatus::Failure));
  EXPECT_FALSE(opened.get());
  EXPECT_FALSE(serve(info, content, 0, 4096));  // the request is over
  auto word = cloud::entry_attributes(p);
  ASSERT_TRUE(word);
  EXPECT_NE(word->attributes & attr::kNotHydratedMask, 0u);
}

TEST_F(CloudFetchTest, DataNeverGoesIntoAFileAProgramChangedMeanwhile) {
  const std::string content = content_of(8192, 'd');
  auto p = place("changed.bin", content.size());
  auto opened = open_later(p, 0, 8192);
  FetchCallbackInfo info = queue.pop();
  int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(pwrite(fd, "mine", 4, 4096), 4);
  close(fd);
  EXPECT_FALSE(serve(info, content, 0, 8192));
  EXPECT_FALSE(opened.get());
  EXPECT_EQ(read_file(p).substr(4096, 4), "mine");
}

// The name leads to another placeholder by the time the data comes: none of it goes there,
// and that file keeps its own record of what is missing.
TEST_F(CloudFetchTest, DataNeverGoesIntoAFileThatTookTheNameMeanwhile) {
  const std::string content = content_of(8192, 'e');
  auto p = place("swapped.bin", content.size());
  auto opened = open_later(p, 0, 8192);
  FetchCallbackInfo info = queue.pop();
  auto other = place("other.bin", content.size());
  struct stat before {};
  ASSERT_EQ(stat(other.c_str(), &before), 0);
  ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
  auto served = serve(info, content, 0, 8192);
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().text.find("changed while its content was fetched"), std::string::npos)
      << served.error().text;
  EXPECT_FALSE(opened.get());
  struct stat after {};
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, before.st_mode & 0777);
  auto record = cloud::read_record(p, false);
  ASSERT_TRUE(record && *record);
  EXPECT_FALSE((*record)->covers(0, 8192));
}

TEST_F(CloudFetchTest, ExclusiveHandlesFailWhileAProgramWaitsForContent) {
  const std::string content = content_of(4096, 'e');
  auto p = place("busy.bin", content.size());
  auto opened = open_later(p, 0, 4096);
  FetchCallbackInfo info = queue.pop();
  EXPECT_FALSE(cloud::PlaceholderHandle::open(p, cloud::HandleAccess::Exclusive));
  ASSERT_TRUE(serve(info, content, 0, 4096));
  auto got = opened.get();
  ASSERT_TRUE(got);
  EXPECT_FALSE(cloud::PlaceholderHandle::open(p, cloud::HandleAccess::Exclusive));
  got = fail(SyncError::io_text("closed"));  // the program closes the file
  EXPECT_TRUE(cloud::PlaceholderHandle::open(p, cloud::HandleAccess::Exclusive));
}

TEST_F(CloudFetchTest, HydrateBlocksUntilTheWholeFileArrived) {
  const std::string content = content_of(9000, 'f');
  auto p = place("whole.bin", content.size());
  auto handle = cloud::PlaceholderHandle::open(p, cloud::HandleAccess::Shared);
  ASSERT_TRUE(handle);
  auto hydrated = std::async(std::launch::async, [&] { return cloud::hydrate(*handle); });
  FetchCallbackInfo info = queue.pop();
  EXPECT_EQ(info.required_offset, 0);
  EXPECT_EQ(info.required_length, 9000);
  ASSERT_TRUE(serve(info, content, 0, 4096));
  EXPECT_EQ(hydrated.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(serve(info, content, 4096, 9000 - 4096));
  EXPECT_TRUE(hydrated.get());
  EXPECT_EQ(read_file(p), content);
}

// The layer keeps an ended download a while after its last piece. A file freed meanwhile is not
// taken for on the disk because of it: a read fetches it again.
TEST_F(CloudFetchTest, AFileFreedRightAfterItsDownloadEndedIsFetchedAgain) {
  const std::string content = content_of(9000, 'g');
  auto p = place("freed.bin", content.size());
  auto fetch_whole = [&] {
    auto handle = cloud::PlaceholderHandle::open(p, cloud::HandleAccess::Shared);
    ASSERT_TRUE(handle);
    auto hydrated = std::async(std::launch::async, [&] { return cloud::hydrate(*handle); });
    FetchCallbackInfo info = queue.pop();
    EXPECT_EQ(info.required_offset, 0);
    ASSERT_TRUE(serve(info, content, 0, content.size()));
    EXPECT_TRUE(hydrated.get());
    EXPECT_EQ(read_file(p), content);
  };
  fetch_whole();
  {
    auto handle = cloud::PlaceholderHandle::open(p, cloud::HandleAccess::Exclusive);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(cloud::dehydrate(*handle));
  }
  fetch_whole();
}

TEST_F(CloudFetchTest, TheTimerFailsAFetchWithoutDataAndEachPieceResetsIt) {
  FakeClock clock;
  cloud::set_layer_clock(clock);
  cloud::set_fetch_timeout(60s);
  const std::string content = content_of(3 * 4096, 'g');
  auto p = place("slow.bin", content.size());
  auto opened = open_later(p, 0, content.size());
  FetchCallbackInfo info = queue.pop();

  clock.advance(59s);
  EXPECT_EQ(cloud::expire_stalled_fetches(), 0);
  ASSERT_TRUE(serve(info, content, 0, 4096));
  clock.advance(59s);
  EXPECT_EQ(cloud::expire_stalled_fetches(), 0);
  ASSERT_TRUE(serve(info, content, 4096, 4096));
  clock.advance(59s);
  EXPECT_EQ(cloud::expire_stalled_fetches(), 0);
  clock.advance(1s);
  // The waiting reader looks at the clock itself about once a second, so it may find its
  // timer run out before this call does: either way the fetch fails.
  EXPECT_LE(cloud::expire_stalled_fetches(), 1);
  EXPECT_FALSE(opened.get());
  EXPECT_FALSE(serve(info, content, 8192, 4096));
}

// A request the provider holds in line for room has not stalled, nor has a reader waiting on
// its download: their timers count from the download's start, and then a stall fails both.
TEST_F(CloudFetchTest, TheTimerStandsWhileTheProviderHoldsTheRequestInLine) {
  FakeClock clock;
  cloud::set_layer_clock(clock);
  cloud::set_fetch_timeout(60s);
  const std::string content = content_of(3 * 4096, 'q');
  auto p = place("queued.bin", content.size());
  auto first = open_later(p, 0, content.size());
  FetchCallbackInfo info = queue.pop();
  ASSERT_TRUE(cloud::report_waiting(info.connection_key, info.transfer_key));
  auto second = open_later(p, 0, 4096);
  // The second reader waits on the first one's download, which raises no callback of its own.
  clock.advance(10min);
  EXPECT_EQ(cloud::expire_stalled_fetches(), 0);
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);

  ASSERT_TRUE(cloud::report_progress(info.connection_key, info.transfer_key, info.file_size, 0));
  clock.advance(59s);
  EXPECT_EQ(cloud::expire_stalled_fetches(), 0);
  clock.advance(1s);
  // Either reader may find its timer run out before this call does (see above).
  EXPECT_LE(cloud::expire_stalled_fetches(), 2);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
}

TEST_F(CloudFetchTest, DisconnectFailsWaitingOpensAndWaitsForARunningCallback) {
  ASSERT_TRUE(cloud::disconnect_root(key_));
  key_ = 0;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> disconnect_returned{false};
  std::atomic<bool> returned_before_callback_ended{true};
  auto key = cloud::connect_root(
      root,
      [&](const FetchCallbackInfo&) {
        entered.set_value();
        released.wait();
        returned_before_callback_ended = disconnect_returned.load();
      },
      nullptr);
  ASSERT_TRUE(key);

  auto p = place("held.bin", 100);
  auto opened = open_later(p, 0, 100);
  entered.get_future().wait();
  auto disconnecting = std::async(std::launch::async, [&] {
    auto r = cloud::disconnect_root(*key);
    disconnect_returned = true;
    return r;
  });
  EXPECT_FALSE(opened.get());  // failed by the disconnection, while its callback still runs
  EXPECT_FALSE(disconnect_returned.load());
  release.set_value();
  EXPECT_TRUE(disconnecting.get());
  EXPECT_FALSE(returned_before_callback_ended.load());
  EXPECT_FALSE(cloud::open_read(p, 0, 100));  // nobody serves this root any more
}

TEST_F(CloudFetchTest, SevenOpensOfDifferentFilesRunSevenCallbacksAtOnce) {
  ASSERT_TRUE(cloud::disconnect_root(key_));
  key_ = 0;
  constexpr int kFiles = 7;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  int most = 0;
  std::map<fs::path, std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    std::string content = content_of(5000 + i, static_cast<char>('h' + i));
    contents[place("f" + std::to_string(i), content.size())] = content;
  }
  auto key = cloud::connect_root(
      root,
      [&](const FetchCallbackInfo& info) {
        {
          std::unique_lock lock(mu);
          most = std::max(most, ++running);
          cv.notify_all();
          cv.wait_for(lock, kPatience, [&] { return most == kFiles; });
        }
        const std::string& content = contents.at(info.path);
        EXPECT_TRUE(serve(info, content, 0, content.size()));
        std::lock_guard lock(mu);
        --running;
      },
      nullptr);
  ASSERT_TRUE(key);
  key_ = *key;

  std::vector<std::pair<fs::path, std::future<Result<cloud::ProgramOpen>>>> opens;
  for (const auto& [path, content] : contents) opens.emplace_back(path, open_later(path, 0, content.size()));
  for (auto& [path, opened] : opens) {
    auto got = opened.get();
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->bytes(), contents.at(path));
  }
  // The callbacks still touch this test's locals after their opens completed: wait for them.
  ASSERT_TRUE(cloud::disconnect_root(key_));
  key_ = 0;
  EXPECT_EQ(most, kFiles);
}

// Holds a file's records' lock on a thread of its own until let go.
class FileLockHeld {
 public:
  explicit FileLockHeld(const struct stat& st) {
    holder_ = std::thread([this, st] {
      auto lock = cloud::lock_record_of(st.st_dev, st.st_ino);
      std::unique_lock state(mu_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(state, [&] { return let_go_; });
    });
    std::unique_lock state(mu_);
    cv_.wait(state, [&] { return held_; });
  }
  ~FileLockHeld() { let_go(); }
  void let_go() {
    {
      std::lock_guard state(mu_);
      let_go_ = true;
    }
    cv_.notify_all();
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool let_go_ = false;
  std::thread holder_;
};

bool same_file_lock(const struct stat& a, const struct stat& b) {
  bool same = false;
  std::thread([&] {
    auto lock = cloud::lock_record_of(a.st_dev, a.st_ino);
    same = cloud::records_hold_covers(b.st_dev, b.st_ino);
  }).join();
  return same;
}

// Fetches of different files do not wait for each other's records: while one file's lock is
// held, a fetch of another goes through, while the fetch of that file waits for it, and so does
// a hold of every file's records.
TEST_F(CloudFetchTest, AFileHeldByItsRecordsLockHoldsUpItsOwnFetchAlone) {
  ASSERT_TRUE(cloud::disconnect_root(key_));
  key_ = 0;
  const std::string content = content_of(6000, 'k');
  auto key = cloud::connect_root(
      root, [&](const FetchCallbackInfo& info) { EXPECT_TRUE(serve(info, content, 0, content.size())); }, nullptr);
  ASSERT_TRUE(key);
  key_ = *key;
  struct stat held_st {};
  const fs::path held = place("held.bin", content.size());
  ASSERT_EQ(stat(held.c_str(), &held_st), 0);
  // Another file, with a lock of its own (files share one of a fixed number of locks).
  std::vector<fs::path> others;
  struct stat other_st {};
  for (int i = 0; others.empty() || same_file_lock(held_st, other_st); ++i) {
    ASSERT_LT(i, 1000);
    others.push_back(place("other" + std::to_string(i), content.size()));
    ASSERT_EQ(stat(others.back().c_str(), &other_st), 0);
  }
  const fs::path other = others.back();

  FileLockHeld lock(held_st);
  auto held_fetch = std::async(std::launch::async, [&] { return cloud::ensure_local_content(held); });
  auto other_fetch = std::async(std::launch::async, [&] { return cloud::ensure_local_content(other); });
  ASSERT_EQ(other_fetch.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(other_fetch.get());
  EXPECT_EQ(read_file(other), content);
  EXPECT_NE(held_fetch.wait_for(0s), std::future_status::ready);

  // Every file's lock waits for the file's.
  std::atomic<bool> everything_held{false};
  auto everything = std::async(std::launch::async, [&] {
    auto all = cloud::lock_records();
    everything_held = true;
  });
  EXPECT_NE(everything.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(everything_held);
  lock.let_go();
  ASSERT_EQ(everything.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(everything_held);
  ASSERT_EQ(held_fetch.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(held_fetch.get());
  EXPECT_EQ(read_file(held), content);
  for (const auto& p : others) EXPECT_TRUE(cloud::ensure_local_content(p)) << p;
}

// Fetches one after another run their callbacks on the layer's standing threads: none is
// started for a fetch.
TEST_F(CloudFetchTest, FetchesOneAfterAnotherRunTheirCallbacksOnStandingThreads) {
  ASSERT_TRUE(cloud::disconnect_root(key_));
  key_ = 0;
  const std::string content = content_of(4096, 's');
  std::mutex mu;
  std::set<pid_t> ran_on;
  auto key = cloud::connect_root(
      root,
      [&](const FetchCallbackInfo& info) {
        {
          std::lock_guard lock(mu);
          ran_on.insert(gettid());  // a new thread never has the id of one that ended
        }
        EXPECT_TRUE(serve(info, content, 0, content.size()));
      },
      nullptr);
  ASSERT_TRUE(key);
  key_ = *key;
  constexpr int kFetches = 20;
  for (int i = 0; i < kFetches; ++i) {
    auto p = place("one-after-another-" + std::to_string(i), content.size());
    auto got = cloud::open_read(p, 0, content.size());
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->bytes(), content);
  }
  ASSERT_TRUE(cloud::disconnect_root(key_));
  key_ = 0;
  // A thread per fetch would show one id per fetch; a fetch raised while the last callback's
  // thread is still on its way back to the line may start one more now and then.
  EXPECT_LT(ran_on.size(), static_cast<std::size_t>(kFetches / 2));
}

// A callback that throws fails its own fetch with the exception's text, wherever it runs and
// however its reader waits; later fetches are served and the root still disconnects.
TEST_F(CloudFetchTest, ACallbackThatThrowsFailsItsFetchAlone) {
  ASSERT_TRUE(cloud::disconnect_root(key_));
  key_ = 0;
  const std::string content = content_of(5000, 't');
  const auto callback = [&](const FetchCallbackInfo& info) {
    if (info.path.filename().string().starts_with("throws")) throw std::runtime_error("the answer was cut short");
    EXPECT_TRUE(serve(info, content, 0, content.size()));
  };
  struct Case {
    const char* name;
    cloud::CallbackRuns runs;
    bool reader_waits;
  };
  const Case cases[] = {
      {"layer-waiting", cloud::CallbackRuns::OnLayerThread, true},
      {"layer-told", cloud::CallbackRuns::OnLayerThread, false},
      {"raising-waiting", cloud::CallbackRuns::OnRaisingThread, true},
      {"raising-told", cloud::CallbackRuns::OnRaisingThread, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = cloud::connect_root(root, callback, nullptr, fs::path(), c.runs);
    ASSERT_TRUE(key);
    const fs::path throws = place(std::string("throws-") + c.name, content.size());
    Result<void> outcome;
    if (c.reader_waits) {
      outcome = cloud::fetch_content(throws, 0, -1);
    } else {
      std::promise<Result<void>> told;
      cloud::fetch_content_then(throws, 0, -1, [&](Result<void> r) { told.set_value(std::move(r)); });
      auto future = told.get_future();
      ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
      outcome = future.get();
    }
    ASSERT_FALSE(outcome);
    EXPECT_NE(sync_error_text(outcome.error()).find("the answer was cut short"), std::string::npos)
        << sync_error_text(outcome.error());
    const fs::path served = place(std::string("served-") + c.name, content.size());
    auto got = cloud::open_read(served, 0, content.size());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes(), content);
    EXPECT_TRUE(cloud::disconnect_root(*key));  // returns: no callback is counted as running
  }
}

// A reader that waits on no thread of its own is told the outcome once, however its fetch
// ends: at once when nothing need be fetched, else when the data came, the provider failed,
// no data came in time (the layer's own timer, with nobody else asking), or the root went.
TEST_F(CloudFetchTest, AReaderThatDoesNotWaitIsToldOnceHoweverItsFetchEnds) {
  FakeClock clock;
  cloud::set_layer_clock(clock);
  cloud::set_fetch_timeout(60s);
  const std::string content = content_of(8192, 'r');

  const fs::path plain = root / "plain.txt";
  write_file(plain, "plain");
  std::optional<pid_t> told_on;
  cloud::fetch_content_then(plain, 0, 5, [&](Result<void> outcome) {
    EXPECT_TRUE(outcome);
    told_on = gettid();
  });
  EXPECT_EQ(told_on, gettid());

  enum class End { Served, Failed, Stalled, Disconnected };
  struct Case {
    const char* name;
    End end;
    bool fetched;
  };
  const Case cases[] = {{"served", End::Served, true},
                        {"failed", End::Failed, false},
                        {"stalled", End::Stalled, false},
                        {"disconnected", End::Disconnected, false}};  // last: the root goes
  for (const Case& c : cases) {
    auto p = place(std::string(c.name) + ".bin", content.size());
    std::promise<bool> told;
    auto outcome = told.get_future();
    std::atomic<int> times{0};
    cloud::fetch_content_then(p, 0, 4096, [&](Result<void> fetched) {
      if (times++ == 0) told.set_value(fetched.has_value());
    });
    FetchCallbackInfo info = queue.pop();
    EXPECT_EQ(outcome.wait_for(100ms), std::future_status::timeout) << c.name;
    switch (c.end) {
      case End::Served:
        ASSERT_TRUE(serve(info, content, 0, 4096));
        break;
      case End::Failed:
        ASSERT_TRUE(serve(info, content, 0, 0, TransferStatus::Failure));
        break;
      case End::Stalled:
        clock.advance(61s);
        break;
      case End::Disconnected:
        ASSERT_TRUE(cloud::disconnect_root(key_));
        key_ = 0;
        break;
    }
    ASSERT_EQ(outcome.wait_for(kPatience), std::future_status::ready) << c.name;
    EXPECT_EQ(outcome.get(), c.fetched) << c.name;
    if (c.fetched) {
      EXPECT_EQ(read_file(p).substr(0, 4096), content.substr(0, 4096));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(times.load(), 1) << c.name;
  }
}

TEST_F(CloudFetchTest, OnlyARegisteredRootConnectsAndOnlyOnce) {
  EXPECT_FALSE(cloud::connect_root(
      root, [](const FetchCallbackInfo&) {}, nullptr));  // connected already
  fs::create_directories(root / "sub");
  EXPECT_FALSE(cloud::connect_root(
      root / "sub", [](const FetchCallbackInfo&) {}, nullptr));
  fs::create_directories(dir / "elsewhere");
  EXPECT_FALSE(cloud::connect_root(
      dir / "elsewhere", [](const FetchCallbackInfo&) {}, nullptr));
  EXPECT_FALSE(cloud::disconnect_root(key_ + 1000));
}

}  // namespace
}  // namespace vostal::testing
