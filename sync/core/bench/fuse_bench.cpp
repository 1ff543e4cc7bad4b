// Files on demand through the mount, in paired rounds: a whole read of a file that is on the
// disk through the mount against the same read underneath it, `find -ls` over many files
// through the mount against underneath, and the first read of a file whose content is not on
// the disk against curl fetching it from the same fake drive.
// Usage: fuse_bench [MiB] [files] [rounds]   (default 1024 MiB, 100000 files, 3 rounds)
// Where no FUSE file system can be mounted it says so and ends.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/transfers.h"
#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "ondemand/placeholders.h"
#include "ondemand/serve_fetch.h"
#include "platform/cloud_fetch.h"
#include "platform/host_facts.h"
#include "platform/placeholder_handle.h"
#include "platform/root_mount.h"
#include "platform/sync_root_registry.h"
#include "platform/sync_root_support.h"
#include "processes.h"
#include "rounds.h"
#include "support/signed_in_drive.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "fuse_bench: %s\n", why.c_str());
  std::exit(1);
}

// Reads the whole file in 1 MiB steps, as cat does.
std::uint64_t read_whole(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path.string());
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) die("read failed");
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  close(fd);
  return total;
}

void write_file_of(const fs::path& path, std::uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot write " + path.string());
  std::vector<char> buf(1 << 20);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(i * 31 + 7);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done));
    if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("write failed");
    done += n;
  }
  close(fd);
}

}  // namespace
}  // namespace vostal

int main(int argc, char** argv) {
  using namespace vostal;
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int rounds = bench::rounds_from(argc > 3 ? argv[3] : nullptr, 3);
  if (!sync_roots_supported()) {
    std::puts("fuse_bench: no FUSE file system can be mounted here; nothing measured");
    return 0;
  }
  vostal::testing::TempDir dir;
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const fs::path root = dir / "Root";
  fs::create_directories(root / "many");
  auto registry = cloud::SyncRootRegistry::for_user();
  if (!registry) die("no registry");
  cloud::SyncRootRecord record;
  record.id = "vostal!" + user_sid_text() + "!bench";
  record.path = root;
  record.display_name = "vostal";
  if (!registry->register_root(record)) die("cannot register the root");

  fake::FakeDrive drive;
  if (!drive.start()) die("the fake drive did not start");
  if (!vostal::testing::save_issued_tokens(drive, dir / "app")) die("no tokens");
  Config config;
  config.server = drive.tokenless_url();
  config.account = drive.account_url();
  config.state_folder = dir / "app";
  auto api = make_api_client(config);
  if (!api) die("no client");

  // The files, written before the mount.
  write_file_of(root / "big.bin", mib << 20);
  for (int i = 0; i < files; ++i) write_file_of(root / "many" / ("f" + std::to_string(i)), 10);

  auto mount = cloud::RootMount::mount(root);
  if (!mount) die("cannot mount: " + sync_error_text(mount.error()));
  const fs::path under = (*mount)->underneath();
  // The files underneath as another process reaches them.
  const std::string under_for_programs = "/proc/" + std::to_string(getpid()) + "/fd/" + under.filename().string();
  auto context = make_fetch_context(*api);
  auto key = cloud::connect_root(root, on_fetch_data, context.get(), under);
  if (!key) die("cannot connect");

  bench::Spread read_mount, read_under, find_mount, find_under, first_mount, first_curl;
  const std::string payload(1 << 20, 'x');
  for (int r = 0; r < rounds; ++r) {
    read_under.add(bench::seconds_of([&] { read_whole(under / "big.bin"); }));
    read_mount.add(bench::seconds_of([&] { read_whole(root / "big.bin"); }));
    find_under.add(bench::seconds_of([&] {
      if (!bench::run_quietly({"find", under_for_programs + "/many", "-ls"})) die("find failed");
    }));
    find_mount.add(bench::seconds_of([&] {
      if (!bench::run_quietly({"find", (root / "many").string(), "-ls"})) die("find failed");
    }));
    // A new drive file each round, so that its content is never on the disk yet.
    const std::string name = "first" + std::to_string(r) + ".bin";
    drive.put_file(name, payload);
    auto info = drive.file(name);
    cloud::NewPlaceholder entry{name,
                                payload.size(),
                                1'600'000'000'000'000'000,
                                1'600'000'000'000'000'000,
                                ondemand::PlaceholderIdentity::of(info->id, info->sha).bytes,
                                true};
    auto made = cloud::create_placeholders(under, {&entry, 1});
    if (!made || !(*made)[0]) die("cannot place");
    first_curl.add(bench::seconds_of([&] {
      if (!bench::run_quietly({"curl", "-sS", "-o", "/dev/null", file_url(*api, info->id)})) die("curl failed");
    }));
    first_mount.add(bench::seconds_of([&] {
      if (!bench::run_quietly({"cat", (root / name).string()})) die("the first read failed");
    }));
  }
  std::printf("whole read of %llu MiB on the disk: through the mount %s s, underneath %s s\n",
              static_cast<unsigned long long>(mib), read_mount.text().c_str(), read_under.text().c_str());
  std::printf("find -ls over %d files: through the mount %s s, underneath %s s\n", files, find_mount.text().c_str(),
              find_under.text().c_str());
  std::printf("first read of 1 MiB not on the disk: through the mount %s s, curl %s s\n", first_mount.text().c_str(),
              first_curl.text().c_str());
  (void)cloud::disconnect_root(*key);
  return 0;
}
