// Downloads of the drive client: whole files, resuming by range, the length and
// content check, and answers that do not fit what was asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "api/transfers.h"
#include "support/content_hash.h"
#include "support/signed_in_drive.h"

namespace vostal {
namespace {

using testing::read_file;
using testing::sha_of;
using testing::TempDir;
using testing::write_file;
namespace route = fake::route;
using namespace std::chrono_literals;

// Builds n bytes that cycle through the 23 letters 'a' to 'w'. Byte 23 is 'a' again and byte 24 is
// 'b', so a stretch placed at the wrong offset differs from the right one unless the shift is a
// multiple of 23.
std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// Uses lstat, so a final symlink is not followed: any entry at the path counts, whether it is a
// file, a fifo or a dangling link.
bool is_there(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Answers each connection with the next of its raw answers (the last one
// repeats) and keeps the request heads: for answers no real drive should give.
class ScriptedServer {
 public:
  // The port in address is zero, so the kernel picks a free loopback port and getsockname reads it
  // back into port_. The serving thread starts last, after listener_ and port_ are set.
  explicit ScriptedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down makes the pending accept4 in serve fail, so serve returns and join
  // can finish. The descriptor is closed only after the join, so serve never uses it once it is
  // closed.
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/k/test"; }
  // Returns a copy taken under the lock, because serve appends to heads_ on its own thread.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  // n counts accepted connections. Each connection is read until the blank line that ends the
  // head, or until the peer closes or fails. Whatever arrived is stored, including any body bytes
  // that came in the same reads. The scripted answer is then sent in one call and the connection
  // is closed, so every request gets its own connection.
  void serve() {
    for (std::size_t n = 0;; ++n) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::string head;
      char buffer[4096];
      // The search runs over everything received so far, so a "\r\n\r\n" split across two reads is
      // still found.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      // The index is clamped to the last answer. With two answers, the third and every later
      // connection get answers_[1].
      const std::string& answer = answers_[std::min(n, answers_.size() - 1)];
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // mutable so that heads(), which is const, can still lock it.
  mutable std::mutex mutex_;
  // Guarded by mutex_: written by serve and read by heads().
  std::vector<std::string> heads_;
};

// The Content-Range end is first + body size - 1. For example, first 300 with the last 700 bytes
// of 1000 gives "bytes 300-999/1000".
std::string partial_answer(std::uint64_t first, const std::string& body, std::uint64_t total) {
  return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + body.size() - 1) + "/" +
         std::to_string(total) + "\r\nConnection: close\r\n\r\n" + body;
}

// A plain 200 with no Content-Range, which the client must take as the whole file from byte 0.
std::string whole_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class DownloadTest : public testing::SignedInDriveTest {
 protected:
  // Without a server, the fixture's drive is used. down_kbps 0 means no pacing. The FakeClock is
  // handed to the client, so any pacing waits move this virtual clock, and elapsed() reads them
  // without real sleeping. If the client cannot be made, the expectation records the failure and
  // an empty ApiClient is returned, so the test goes on and fails where it uses it.
  ApiClient client(std::uint64_t down_kbps = 0, std::string server = "") {
    Config config = drive_config();
    if (!server.empty()) {
      config.server = server;
      config.state_folder = files / "no-sign-in";  // "/k/" needs none
    }
    config.down_kbps = down_kbps;
    auto made = make_api_client(config, clock);
    EXPECT_TRUE(made) << sync_error_text(made.error());
    return made ? *made : ApiClient{};
  }

  // Keeps only requests on the content route, so other requests the client makes do not change the
  // counts.
  std::vector<fake::LoggedRequest> content_requests() const {
    std::vector<fake::LoggedRequest> found;
    for (const auto& r : drive.requests()) {
      if (r.route == route::content) found.push_back(r);
    }
    return found;
  }

  Clock::Duration elapsed() const { return clock.now() - started; }

  // Declaration order matters here: part is built from files, and started from clock, so each must
  // come after the member it reads.
  TempDir files;
  std::filesystem::path part = files / "file.part";
  FakeClock clock;
  Clock::Instant started = clock.now();
};

TEST_F(DownloadTest, AWholeFileArrivesAndIsChecked) {
  std::string bytes = pattern(300000);
  std::string id = drive.put_file("a.bin", bytes);
  // Gives an expected<bool>. An error means the download can be tried again. false means the
  // content was refused, and true means the file is complete and checked.
  auto done = download_range(client(), id, part, sha_of(bytes), bytes.size());
  ASSERT_TRUE(done) << sync_error_text(done.error());
  EXPECT_TRUE(*done);
  EXPECT_EQ(read_file(part), bytes);
  auto requests = content_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].has_range);
  EXPECT_EQ(elapsed(), 0ns);  // no limit, no waiting
}

// Each attempt makes a new client, so the resume can only learn the 70000 bytes already received
// from the part file.
TEST_F(DownloadTest, ACutDownloadResumesWithOneRangedRequest) {
  std::string bytes = pattern(200000);
  std::string id = drive.put_file("a.bin", bytes);
  drive.cut_body(route::content, 70000);
  auto first = download_range(client(), id, part, sha_of(bytes), bytes.size());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::Offline);
  EXPECT_EQ(read_file(part), bytes.substr(0, 70000));

  // The log is cleared so that only the resume's requests are counted.
  drive.clear_log();
  auto second = download_range(client(), id, part, sha_of(bytes), bytes.size());
  ASSERT_TRUE(second) << sync_error_text(second.error());
  EXPECT_TRUE(*second);
  EXPECT_EQ(read_file(part), bytes);
  auto requests = content_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=70000-");
}

// Long bodies are hashed on a second thread: a cut leaves the bytes that arrived for the
// resume, the resume's check covers the whole file, and wrong content is still refused.
TEST_F(DownloadTest, ALongFileIsHashedBesideTheReceiving) {
  // 9 MiB is 9437184 bytes. The cut falls at 3145728 + 12345 = 3158073.
  std::string bytes = pattern(9u << 20);
  std::string id = drive.put_file("a.bin", bytes);
  // Cut inside a block: the bytes received since the last full one are written too.
  const std::size_t cut_at = (3u << 20) + 12345;
  drive.cut_body(route::content, cut_at);
  auto cut = download_range(client(), id, part, sha_of(bytes), bytes.size());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::Offline);
  EXPECT_EQ(read_file(part), bytes.substr(0, cut_at));

  auto resumed = download_range(client(), id, part, sha_of(bytes), bytes.size());
  ASSERT_TRUE(resumed) << sync_error_text(resumed.error());
  EXPECT_TRUE(*resumed);
  EXPECT_EQ(read_file(part), bytes);

  // The part is removed so that the third download starts from byte 0. The expected hash there
  // covers a file with one bit flipped at 7 MiB + 3, so the check fails at the end.
  std::filesystem::remove(part);
  std::string other = bytes;
  other[(7u << 20) + 3] ^= 1;
  auto wrong = download_range(client(), id, part, sha_of(other), bytes.size());
  ASSERT_TRUE(wrong) << sync_error_text(wrong.error());
  // A content mismatch is a value of false, not an error, and the part is deleted.
  EXPECT_FALSE(*wrong);
  EXPECT_FALSE(is_there(part));
}

// The length already on disk chooses the request. No file, or a file longer than 5000 bytes, gets
// an unranged request. A shorter file is resumed from its length, for example 1234 bytes gives
// "bytes=1234-". A file of exactly 5000 bytes is only hashed, with no request. In every case the
// final hash decides between keeping and removing the file.
TEST_F(DownloadTest, WhatIsAlreadyThereDecidesTheRequest) {
  std::string bytes = pattern(5000);
  std::string id = drive.put_file("a.bin", bytes);
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the destination's content, none: no file
    std::string sha;
    bool result;
    std::size_t requests;
    std::optional<std::string> range;  // of the one request
  };
  std::vector<Case> cases = {
      {"complete and right: only checked", bytes, sha_of(bytes), true, 0, std::nullopt},
      {"complete and wrong: removed", pattern(4999) + "!", sha_of(bytes), false, 0, std::nullopt},
      {"longer than the file: fetched from 0", bytes + "extra", sha_of(bytes), true, 1, std::nullopt},
      {"a part: fetched from its end", bytes.substr(0, 1234), sha_of(bytes), true, 1, "bytes=1234-"},
      {"a part with wrong bytes: fetched from its end, then removed", "X" + bytes.substr(1, 1233), sha_of(bytes), false,
       1, "bytes=1234-"},
      {"nothing yet", std::nullopt, sha_of(bytes), true, 1, std::nullopt},
      {"an arrival with another hash: removed", std::nullopt, sha_of("other"), false, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no destination and an empty log, so request counts and results belong
    // to this case alone.
    std::filesystem::remove(part);
    if (c.before) write_file(part, *c.before);
    drive.clear_log();
    auto done = download_range(client(), id, part, c.sha, bytes.size());
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_EQ(*done, c.result);
    EXPECT_EQ(is_there(part), c.result);
    if (c.result) {
      EXPECT_EQ(read_file(part), bytes);
    }
    auto requests = content_requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests == 1) {
      // Maps a request without a Range header to nullopt, so the comparison also covers "no range
      // expected".
      EXPECT_EQ(requests[0].has_range ? std::optional(requests[0].range) : std::nullopt, c.range);
    }
  }
}

// A caller that flushes later still gets the file with the drive's time, however the
// download came to be complete; a wrong one is removed all the same.
TEST_F(DownloadTest, TheDrivesTimeGoesOnWithTheContentWhenTheFlushIsLeftToTheCaller) {
  std::string bytes = pattern(5000);
  std::string id = drive.put_file("a.bin", bytes);
  // Nanoseconds since the epoch, with a non-zero sub-second part, so a time truncated to whole
  // seconds would fail the check at the end.
  constexpr std::int64_t drive_time = 1'700'000'000'250'000'000;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string sha;
    bool result;
  };
  const Case cases[] = {
      {"arrives whole", std::nullopt, sha_of(bytes), true},
      {"a part resumed", bytes.substr(0, 1234), sha_of(bytes), true},
      {"complete already", bytes, sha_of(bytes), true},
      {"arrives wrong", std::nullopt, sha_of("other"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(part);
    if (c.before) write_file(part, *c.before);
    // The extra argument carries the drive's time and false. The cases cover a whole arrival, a
    // resume and a file that is already complete.
    auto done = download_range(client(), id, part, c.sha, bytes.size(), {drive_time, false});
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_EQ(*done, c.result);
    EXPECT_EQ(is_there(part), c.result);
    // A refused arrival leaves no file, so there is no time to check.
    if (!c.result) continue;
    EXPECT_EQ(read_file(part), bytes);
    struct stat st {};
    ASSERT_EQ(::lstat(part.c_str(), &st), 0);
    // Rebuilds the modification time as nanoseconds: tv_sec 1700000000 times 10^9 plus tv_nsec
    // 250000000.
    EXPECT_EQ(st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec, drive_time);
  }
}

// Unlike the 5000-byte case of a file that is already complete, an existing empty destination for
// a size of 0 still gets one unranged request.
TEST_F(DownloadTest, AnEmptyFileTruncatesTheDestination) {
  std::string id = drive.put_file("empty", "");
  write_file(part, "");
  auto done = download_range(client(), id, part, sha_of(""), 0);
  ASSERT_TRUE(done) << sync_error_text(done.error());
  EXPECT_TRUE(*done);
  EXPECT_EQ(read_file(part), "");
  ASSERT_EQ(content_requests().size(), 1u);
  EXPECT_FALSE(content_requests()[0].has_range);
}

// When error is nullopt, the download gives false and the part is removed. Otherwise the error's
// kind and full text are fixed, and the part is kept.
TEST_F(DownloadTest, AnswersThatEndTheDownload) {
  std::string bytes = pattern(4000);
  std::string id = drive.put_file("a.bin", bytes);
  struct Case {
    const char* name;
    std::string id;
    std::function<void()> arrange;
    std::optional<ErrorKind> error;  // none: the result is false and the part is gone
    std::string text;
  };
  std::vector<Case> cases = {
      {"the drive no longer has it", "gone", [] {}, std::nullopt, ""},
      {"416 for the range", id, [&] { drive.fail_next(route::content, 416); }, std::nullopt, ""},
      {"another refusal", id, [&] { drive.fail_next(route::content, 403); }, ErrorKind::Server,
       "vostal answered 403: the file could not be fetched"},
      {"a server failure", id, [&] { drive.fail_next(route::content, 502); }, ErrorKind::Offline,
       "No connection to vostal (the server answered 502)."},
      {"the body ends early", id, [&] { drive.fail_next(route::content, 206, 1, "xyz", "application/octet-stream"); },
       ErrorKind::Offline, "No connection to vostal (the connection dropped during a download)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from 100 bytes on disk, so the request is ranged. This is why a 416 for
    // that range ends the download like a missing file.
    write_file(part, bytes.substr(0, 100));
    c.arrange();
    auto done = download_range(client(), c.id, part, sha_of(bytes), bytes.size());
    if (!c.error) {
      ASSERT_TRUE(done) << sync_error_text(done.error());
      EXPECT_FALSE(*done);
      EXPECT_FALSE(is_there(part));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind, *c.error);
      EXPECT_EQ(sync_error_text(done.error()), c.text);
      EXPECT_TRUE(is_there(part));  // what arrived stays for the next attempt
    }
    // Leaves no fault pending for the next case.
    drive.clear_faults();
  }
}

TEST_F(DownloadTest, ABodyLongerThanTheFileStopsEarly) {
  std::string bytes = pattern(4u << 20);
  std::string id = drive.put_file("a.bin", bytes);
  // Paced at 64 KiB/s on the virtual clock, the time taken tells how much was read.
  auto done = download_range(client(64), id, part, sha_of(bytes.substr(0, 100000)), 100000);
  ASSERT_TRUE(done) << sync_error_text(done.error());
  EXPECT_FALSE(*done);
  EXPECT_FALSE(is_there(part));
  EXPECT_LT(elapsed(), 2s);
}

TEST_F(DownloadTest, APartFromAnotherPlaceRestartsTheFile) {
  std::string bytes = pattern(1000);
  {
    SCOPED_TRACE("the drive sends the whole file as a part from 0");
    // Each block has its own server, whose destructor stops its thread before the next block
    // starts.
    ScriptedServer server({partial_answer(0, bytes, bytes.size())});
    write_file(part, "garbage");
    auto done = download_range(client(0, server.url()), "f1", part, sha_of(bytes), bytes.size());
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_TRUE(*done);
    EXPECT_EQ(read_file(part), bytes);
    ASSERT_EQ(server.heads().size(), 1u);
    // "garbage" is 7 bytes long, so the resume asks from byte 7. The server still answers with a
    // part from 0 covering the whole file, and the client keeps it as the whole file.
    EXPECT_NE(server.heads()[0].find("Range: bytes=7-"), std::string::npos);
  }
  {
    SCOPED_TRACE("a part from elsewhere: asked again from 0");
    // The resume asks from 500, but the part starts at 300. The client asks again with no Range,
    // and the second answer, a 200, completes the file.
    ScriptedServer server({partial_answer(300, bytes.substr(300), bytes.size()), whole_answer(bytes)});
    write_file(part, bytes.substr(0, 500));
    auto done = download_range(client(0, server.url()), "f1", part, sha_of(bytes), bytes.size());
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_TRUE(*done);
    EXPECT_EQ(read_file(part), bytes);
    auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_NE(heads[0].find("Range: bytes=500-"), std::string::npos);
    EXPECT_EQ(heads[1].find("Range:"), std::string::npos);
  }
  {
    SCOPED_TRACE("only parts from elsewhere: given up");
    ScriptedServer server({partial_answer(300, bytes.substr(300), bytes.size())});
    write_file(part, bytes.substr(0, 500));
    auto done = download_range(client(0, server.url()), "f1", part, sha_of(bytes), bytes.size());
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_FALSE(*done);
    EXPECT_FALSE(is_there(part));
    // Both connections got the part from 300: the ranged request and the retry from 0. Then the
    // client gave up with false and removed the part.
    EXPECT_EQ(server.heads().size(), 2u);
  }
  {
    SCOPED_TRACE("a part whose range cannot be read: asked again from 0");
    // The range end, 999, lies past the stated total, 900, so the client cannot use this part and
    // asks again from 0.
    std::string unreadable =
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 500\r\n"
        "Content-Range: bytes 0-999/900\r\nConnection: close\r\n\r\n" +
        bytes.substr(0, 500);
    ScriptedServer server({unreadable, whole_answer(bytes)});
    write_file(part, bytes.substr(0, 500));
    auto done = download_range(client(0, server.url()), "f1", part, sha_of(bytes), bytes.size());
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_TRUE(*done);
    EXPECT_EQ(read_file(part), bytes);
    auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].find("Range:"), std::string::npos);
  }
  {
    SCOPED_TRACE("a part from 0 with no destination yet");
    ScriptedServer server({partial_answer(0, bytes, bytes.size())});
    std::filesystem::remove(part);
    auto done = download_range(client(0, server.url()), "f1", part, sha_of(bytes), bytes.size());
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_TRUE(*done);
    EXPECT_EQ(read_file(part), bytes);
  }
  {
    SCOPED_TRACE("a whole file for a resumed download starts again");
    ScriptedServer server({whole_answer(bytes)});
    // "wrong" on disk makes the request ranged. A 200 answer replaces those bytes instead of being
    // appended to them.
    write_file(part, "wrong");
    auto done = download_range(client(0, server.url()), "f1", part, sha_of(bytes), bytes.size());
    ASSERT_TRUE(done) << sync_error_text(done.error());
    EXPECT_TRUE(*done);
    EXPECT_EQ(read_file(part), bytes);
  }
}

TEST_F(DownloadTest, ReadsArePacedByTheDownThrottle) {
  std::string bytes = pattern(1u << 20);
  std::string id = drive.put_file("a.bin", bytes);
  // Paced at 128 KiB/s on the virtual clock.
  auto done = download_range(client(128), id, part, sha_of(bytes), bytes.size());
  ASSERT_TRUE(done) << sync_error_text(done.error());
  EXPECT_TRUE(*done);
  // 128 KiB/s for one MiB: the last step starts within 8 s less the lent half second.
  EXPECT_GE(elapsed(), 7s);
  EXPECT_LE(elapsed(), 7500ms);
}

TEST_F(DownloadTest, TheDestinationMustBeARegularFile) {
  std::string bytes = pattern(100);
  std::string id = drive.put_file("a.bin", bytes);
  // A fifo, not a regular file, stands at the destination, and the download must fail with an Io
  // error.
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  auto done = download_range(client(), id, part, sha_of(bytes), bytes.size());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace vostal
