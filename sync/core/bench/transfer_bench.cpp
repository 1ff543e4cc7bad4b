// Transfer speed in paired rounds: hash_file against sha256sum, and an unthrottled
// download and upload through the client against the curl program, on one fake drive.
// The page cache's dirty data goes to the disk (sync) before each timed download.
// Usage: transfer_bench [MiB] [rounds] [parts]   (default 1024 MiB, 3 rounds, all parts)
// parts picks some of hash, download and upload, comma-separated: "download" times only that.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/transfers.h"
#include "fake_drive/fake_drive.h"
#include "lib/hash.h"
#include "processes.h"
#include "rounds.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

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

void die(const std::string& why);

// Whether `part` is among the comma-separated parts asked for; none asked means all.
bool wanted(const char* parts, std::string_view part) {
  if (!parts) return true;
  std::string_view rest(parts);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == part) return true;
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  return false;
}

// The file's bytes to the disk and its SHA-256, as the client does after a download.
std::string flush_and_hash(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) die("fsync failed");
  ::close(fd);
  return hash_file(path).value_or("");
}

void print_times(const char* what, const bench::Spread& ours, const bench::Spread& theirs, const char* them,
                 double megabytes) {
  std::printf("%-9s vostal %s s (%.0f MB/s median), %s %s s\n", what, ours.text().c_str(), megabytes / ours.median(),
              them, theirs.text().c_str());
}

void print_ratio(const char* what, const bench::Spread& ratio) {
  std::printf("%-44s %s x (their time / ours: above 1 is faster)\n", what, ratio.text("%.2f").c_str());
}

void die(const std::string& why) {
  std::fprintf(stderr, "transfer_bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace
}  // namespace vostal

int main(int argc, char** argv) {
  using namespace vostal;
  using bench::seconds_of;
  const std::size_t mib = argc > 1 && std::atoi(argv[1]) > 0 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = bench::rounds_from(argc > 2 ? argv[2] : nullptr, bench::least_rounds);
  const char* parts = argc > 3 ? argv[3] : nullptr;
  const std::size_t size = mib << 20;
  const double megabytes = static_cast<double>(size) / 1e6;
  testing::TempDir work;
  const auto source = work / "source.bin";
  std::string content = random_content(size);
  testing::write_file(source, content);
  std::printf("transfer_bench: a file of %zu MiB, %d paired rounds\n", mib, rounds);

  // Hashing, with the file in the page cache for both.
  std::string ours_hash = hash_file(source).value_or("");
  if (ours_hash.empty()) die("hashing failed");
  if (wanted(parts, "hash")) {
    bench::Spread hash_ours;
    bench::Spread hash_theirs;
    bench::Spread hash_ratio;
    for (int round = 0; round < rounds; ++round) {
      const double ours = seconds_of([&] {
        if (hash_file(source).value_or("") != ours_hash) die("hashing gave another digest");
      });
      const double theirs = seconds_of([&] {
        if (!bench::run_quietly({"sha256sum", source.string()})) die("sha256sum failed");
      });
      hash_ours.add(ours);
      hash_theirs.add(theirs);
      hash_ratio.add(theirs / ours);
    }
    print_times("hash", hash_ours, hash_theirs, "sha256sum", megabytes);
    print_ratio("hash vs sha256sum", hash_ratio);
  }

  fake::FakeDrive drive;
  if (!drive.start()) die("the fake drive did not start");
  drive.set_piece_size(64u << 20);
  Config config;
  config.server = drive.tokenless_url();
  config.account = drive.account_url();
  config.state_folder = work.path() / "state";
  auto client = make_api_client(config);
  if (!client) die(sync_error_text(client.error()));

  // Download of one file held by the drive, by the client and by curl from the same address.
  const std::string id = drive.put_file("big.bin", content);
  content.clear();
  content.shrink_to_fit();
  const auto fetched = work / "fetched.part";
  if (wanted(parts, "download")) {
    bench::Spread down_ours;
    bench::Spread down_curl;
    bench::Spread down_ratio;
    bench::Spread settled_ratio;
    bench::Spread served;
    for (int round = 0; round < rounds; ++round) {
      // What the drive itself can serve: curl writing nowhere.
      served.add(seconds_of([&] {
        if (!bench::run_quietly({"curl", "-sS", "-o", "/dev/null", file_url(*client, id)})) die("curl download failed");
      }));
      std::filesystem::remove(fetched);
      ::sync();  // earlier rounds' writes are not left to this round's timing
      const double ours = seconds_of([&] {
        auto done = download_range(*client, id, fetched, ours_hash, size);
        if (!done || !*done) die("the download failed");
      });
      std::filesystem::remove(fetched);
      ::sync();
      const double curl = seconds_of([&] {
        if (!bench::run_quietly({"curl", "-sS", "-o", fetched.string(), file_url(*client, id)}))
          die("curl download failed");
      });
      // The client also flushes the file to the disk and checks its SHA-256; the same two
      // steps after curl show what the transfer itself costs.
      const double settle = seconds_of([&] {
        if (flush_and_hash(fetched) != ours_hash) die("curl fetched other bytes");
      });
      down_ours.add(ours);
      down_curl.add(curl);
      down_ratio.add(curl / ours);
      settled_ratio.add((curl + settle) / ours);
    }
    std::filesystem::remove(fetched);
    print_times("download", down_ours, down_curl, "curl", megabytes);
    std::printf("%-9s curl to /dev/null %s s (%.0f MB/s median): what the fake drive itself serves\n", "",
                served.text().c_str(), megabytes / served.median());
    print_ratio("download vs curl", down_ratio);
    print_ratio("download vs curl + fsync + sha256", settled_ratio);
  }
  if (!wanted(parts, "upload")) return 0;

  // Upload: the client in pieces of 64 MiB; curl sends the whole body as one piece. Both
  // files leave the drive after each round, so that every round sends all the bytes.
  bench::Spread up_ours;
  bench::Spread up_curl;
  bench::Spread up_ratio;
  for (int round = 0; round < rounds; ++round) {
    const double ours = seconds_of([&] {
      auto outcome = upload_file(*client, "up1.bin", source, size, ours_hash, 1.0, std::nullopt);
      if (!outcome || !std::holds_alternative<UploadDone>(*outcome)) die("the upload failed");
    });
    const double curl = seconds_of([&] {
      nlohmann::json body = {{"base", nullptr},   {"mtime", 1.0},     {"name", "up2.bin"},
                             {"path", "up2.bin"}, {"sha", ours_hash}, {"size", size}};
      auto started = post_json(*client, "/upload/start", body);
      if (!started || started->first != 200) die("upload start failed");
      std::string upload_id = started->second.at("id").get<std::string>();
      if (!bench::run_quietly({"curl", "-sS", "-X", "POST", "-H", "Expect:", "-H",
                               "Content-Type: application/octet-stream", "-T", source.string(),
                               upload_piece_url(*client, upload_id, 0)})) {
        die("curl upload failed");
      }
      auto finished = send_read_json(*client, empty_post_request(*client, upload_finish_url(*client, upload_id)));
      if (!finished || finished->first != 200) die("upload finish failed");
    });
    if (!drive.remove_file("up1.bin") || !drive.remove_file("up2.bin")) die("the uploads are not in the drive");
    up_ours.add(ours);
    up_curl.add(curl);
    up_ratio.add(curl / ours);
  }
  print_times("upload", up_ours, up_curl, "curl", megabytes);
  print_ratio("upload vs curl", up_ratio);
  return 0;
}
