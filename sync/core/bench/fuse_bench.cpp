// Files on demand through the mount, in paired rounds: a whole read of a file that is on the
// disk through the mount against the same read underneath it, `find -ls` over many files
// through the mount against underneath, and the first read of a file whose content is not on
// the disk against curl fetching it from the same fake drive. With "turn", the turn with
// nothing to do with files on demand on (the folder mounted, every file a placeholder)
// against the same turn with it off, over the same drive files.
// Usage: fuse_bench [MiB] [files] [rounds]   (default 1024 MiB, 100000 files, 3 rounds)
//        fuse_bench turn [files] [rounds]    (default 100000 files, 3 rounds)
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
#include "bench_turns.h"
#include "engine/sync_once.h"
#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "ondemand/placeholders.h"
#include "ondemand/serve_fetch.h"
#include "platform/cloud/cloud_fetch.h"
#include "platform/cloud/placeholder_handle.h"
#include "platform/cloud/root_mount.h"
#include "platform/cloud/sync_root_registry.h"
#include "platform/cloud/sync_root_support.h"
#include "platform/host_facts.h"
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

std::string turn_folder(int i) { return "folder-" + std::to_string(i / 1000); }
std::string turn_file(int i) { return "document " + std::to_string(i) + ".txt"; }

// The same files in the drive and, for the session with files on demand off, on the disk.
void lay_out_turn_files(fake::FakeDrive& drive, const fs::path& off_root, int files) {
  fs::create_directories(off_root);
  for (int i = 0; i < files; ++i) {
    const std::string bytes = "content of file " + std::to_string(i);
    const fs::path folder = off_root / turn_folder(i);
    if (i % 1000 == 0) fs::create_directories(folder);
    const std::string path = (folder / turn_file(i)).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write " + path);
    ::close(fd);
    bench::set_settled(path);
    drive.put_file(turn_folder(i) + "/" + turn_file(i), bytes, static_cast<double>(bench::settled_time));
  }
  for (int i = 0; i < files; i += 1000) bench::set_settled((off_root / turn_folder(i)).string());
  bench::set_settled(off_root.string());
}

Report quiet_turn_of(Session& session) {
  auto report = sync_once(session, [](const std::string&) {});
  if (!report) die("turn: " + sync_error_text(report.error()));
  return std::move(*report);
}

void settle(Session& session, const char* which) {
  for (int turns = 0; !bench::quiet(quiet_turn_of(session));) {
    if (++turns == 10) die(std::string("no quiet turn after 10 with files on demand ") + which);
  }
}

// The turn with nothing to do, files on demand on against off, in paired rounds.
int measure_turns(int files, int rounds) {
  vostal::testing::TempDir dir;
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  fake::FakeDrive drive;
  if (!drive.start()) die("the fake drive did not start");
  lay_out_turn_files(drive, dir / "off", files);
  Session off = bench::open_session_on(drive, dir / "off", dir / "state-off", "Off");
  Config on_config = off.config;
  on_config.root = dir / "on";
  on_config.state_folder = dir / "state-on";
  on_config.device = "On";
  on_config.on_demand = true;
  fs::create_directories(on_config.root);
  auto opened = open_session(on_config, system_file_system(), system_clock());
  if (!opened) die("open: " + sync_error_text(opened.error()));
  Session on = std::move(*opened);
  on.on_demand->connect(on);
  settle(off, "off");
  settle(on, "on");
  bench::Spread time_off, time_on, ratio;
  for (int r = 0; r < rounds; ++r) {
    Report quiet_off, quiet_on;
    const double t_off = bench::seconds_of([&] { quiet_off = quiet_turn_of(off); });
    const double t_on = bench::seconds_of([&] { quiet_on = quiet_turn_of(on); });
    if (!bench::quiet(quiet_off) || !bench::quiet(quiet_on)) die("a turn that should have had nothing to do did some");
    time_off.add(t_off);
    time_on.add(t_on);
    ratio.add(t_on / t_off);
  }
  std::printf("turn with nothing to do at %d files: files on demand on %s s, off %s s, on/off %s\n", files,
              time_on.text().c_str(), time_off.text().c_str(), ratio.text("%.2f").c_str());
  on.on_demand->disconnect(on);
  return 0;
}

}  // namespace
}  // namespace vostal

int main(int argc, char** argv) {
  using namespace vostal;
  if (argc > 1 && std::string(argv[1]) == "turn") {
    if (!sync_roots_supported()) {
      std::puts("fuse_bench: no FUSE file system can be mounted here; nothing measured");
      return 0;
    }
    const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
    return measure_turns(files, bench::rounds_from(argc > 3 ? argv[3] : nullptr, 3));
  }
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
  bench::Spread read_ratio, find_ratio, first_ratio;  // per round: the mount's speed against its reference
  const std::string payload(1 << 20, 'x');
  for (int r = 0; r < rounds; ++r) {
    const double t_read_under = bench::seconds_of([&] { read_whole(under / "big.bin"); });
    const double t_read_mount = bench::seconds_of([&] { read_whole(root / "big.bin"); });
    const double t_find_under = bench::seconds_of([&] {
      if (!bench::run_quietly({"find", under_for_programs + "/many", "-ls"})) die("find failed");
    });
    const double t_find_mount = bench::seconds_of([&] {
      if (!bench::run_quietly({"find", (root / "many").string(), "-ls"})) die("find failed");
    });
    read_under.add(t_read_under);
    read_mount.add(t_read_mount);
    find_under.add(t_find_under);
    find_mount.add(t_find_mount);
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
    const double t_curl = bench::seconds_of([&] {
      if (!bench::run_quietly({"curl", "-sS", "-o", "/dev/null", file_url(*api, info->id)})) die("curl failed");
    });
    const double t_first = bench::seconds_of([&] {
      if (!bench::run_quietly({"cat", (root / name).string()})) die("the first read failed");
    });
    first_curl.add(t_curl);
    first_mount.add(t_first);
    read_ratio.add(t_read_under / t_read_mount);
    find_ratio.add(t_find_mount / t_find_under);
    first_ratio.add(t_first / t_curl);
  }
  std::printf("whole read of %llu MiB on the disk: through the mount %s s, underneath %s s\n",
              static_cast<unsigned long long>(mib), read_mount.text().c_str(), read_under.text().c_str());
  std::printf("find -ls over %d files: through the mount %s s, underneath %s s\n", files, find_mount.text().c_str(),
              find_under.text().c_str());
  std::printf("first read of 1 MiB not on the disk: through the mount %s s, curl %s s\n", first_mount.text().c_str(),
              first_curl.text().c_str());
  std::printf(
      "paired rounds: whole read, speed through the mount / underneath %s (goal >= 0.7); find -ls, time "
      "through the mount / underneath %s (goal <= 3); first read, time / curl %s (goal <= 1.5)\n",
      read_ratio.text("%.2f").c_str(), find_ratio.text("%.2f").c_str(), first_ratio.text("%.2f").c_str());
  (void)cloud::disconnect_root(*key);
  return 0;
}
