// Transfer speed: hash_file against sha256sum, and an unthrottled download and
// upload through the client against the curl program, on one fake drive.
// Usage: transfer_bench [MiB]   (default 1024)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/transfers.h"
#include "fake_drive/fake_drive.h"
#include "scan/hash.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vostal {
namespace {

using Seconds = std::chrono::duration<double>;

template <class F>
double timed(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Runs a program with an argument vector; its output goes to /dev/null.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string random_content(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  return bytes;
}

void report(const char* what, double ours, double theirs, const char* them) {
  std::printf("%-10s vostal %.3f s, %s %.3f s, ratio %.2f (their time / ours)\n", what, ours, them, theirs,
              theirs / ours);
}

void die(const std::string& why) {
  std::fprintf(stderr, "transfer_bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace
}  // namespace vostal

int main(int argc, char** argv) {
  using namespace vostal;
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t size = mib << 20;
  testing::TempDir work;
  const auto source = work / "source.bin";
  std::string content = random_content(size);
  testing::write_file(source, content);
  std::printf("file of %zu MiB\n", mib);

  // Hashing, with the file in the page cache for both.
  std::string ours_hash;
  if (!hash_file(source)) die("hashing failed");
  double hash_ours = timed([&] { ours_hash = hash_file(source).value_or(""); });
  double hash_theirs = timed([&] {
    if (!run({"sha256sum", source.string()})) die("sha256sum failed");
  });
  report("hash", hash_ours, hash_theirs, "sha256sum");

  fake::FakeDrive drive;
  if (!drive.start()) die("the fake drive did not start");
  drive.set_piece_size(64u << 20);
  Config config;
  config.server = drive.tokenless_url();
  config.account = drive.account_url();
  config.state_folder = work.path() / "state";
  auto client = make_api_client(config);
  if (!client) die(sync_error_text(client.error()));

  // Download of one file held by the drive.
  std::string id = drive.put_file("big.bin", content);
  content.clear();
  content.shrink_to_fit();
  const auto fetched = work / "fetched.part";
  bool fetched_ok = false;
  double down_ours = timed([&] {
    auto done = download_range(*client, id, fetched, ours_hash, size);
    fetched_ok = done && *done;
  });
  if (!fetched_ok) die("the download failed");
  std::filesystem::remove(fetched);
  double down_theirs = timed([&] {
    if (!run({"curl", "-sS", "-o", fetched.string(), file_url(*client, id)})) die("curl download failed");
  });
  report("download", down_ours, down_theirs, "curl");
  // The client also flushes the file to the disk and checks its SHA-256; the
  // same two steps after curl show what the transfer itself costs.
  double settle_theirs = timed([&] {
    int fd = ::open(fetched.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) die("fsync failed");
    ::close(fd);
    if (hash_file(fetched).value_or("") != ours_hash) die("curl fetched other bytes");
  });
  report("download*", down_ours, down_theirs + settle_theirs, "curl+fsync+hash");

  // Upload: the client in pieces of 64 MiB; curl sends the whole body as one piece.
  bool sent_ok = false;
  double up_ours = timed([&] {
    auto outcome = upload_file(*client, "up1.bin", source, size, ours_hash, 1.0, std::nullopt);
    sent_ok = outcome && std::holds_alternative<UploadDone>(*outcome);
  });
  if (!sent_ok) die("the upload failed");
  double up_theirs = timed([&] {
    nlohmann::json body = {{"base", nullptr},   {"mtime", 1.0},     {"name", "up2.bin"},
                           {"path", "up2.bin"}, {"sha", ours_hash}, {"size", size}};
    auto started = post_json(*client, "/upload/start", body);
    if (!started || started->first != 200) die("upload start failed");
    std::string upload_id = started->second.at("id").get<std::string>();
    if (!run({"curl", "-sS", "-X", "POST", "-H", "Expect:", "-H", "Content-Type: application/octet-stream", "-T",
              source.string(), upload_piece_url(*client, upload_id, 0)})) {
      die("curl upload failed");
    }
    auto finished = send_read_json(*client, empty_post_request(*client, upload_finish_url(*client, upload_id)));
    if (!finished || finished->first != 200) die("upload finish failed");
  });
  report("upload", up_ours, up_theirs, "curl");
  return 0;
}
