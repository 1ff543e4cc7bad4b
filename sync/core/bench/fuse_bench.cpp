// Files on demand through the mount, in paired rounds: a whole read of a file that is on the
// disk through the mount against the same read underneath it, `find -ls` over many files
// through the mount against underneath, the first read of a file whose content is not on the
// disk against curl fetching it from the same fake drive, first reads of many small files by
// one and by eight readers against curl fetching them all over one connection, and how fast
// the rest of the folder answers while 64 reads wait on a slow drive. With "turn", the turn
// with nothing to do with files on demand on (the folder mounted, every file a placeholder)
// against the same turn with it off, over the same drive files.
// Usage: fuse_bench [MiB] [files] [rounds]   (default 1024 MiB, 100000 files, 3 rounds)
//        fuse_bench small [files] [rounds]   (the small files and the waiting reads alone;
//                                             default 10000 files, 3 rounds)
//        fuse_bench first [files] [rounds]   (the first reads of small files alone)
//        fuse_bench turn [files] [rounds]    (default 100000 files, 3 rounds)
// Readers run as processes of their own (this program with "read-files"), so that what they
// wait for is what a program waits for. Where no FUSE file system can be mounted it says so
// and ends.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "api/transfers.h"
#include "bench_turns.h"
#include "cloud/cloud_fetch.h"
#include "cloud/placeholder_handle.h"
#include "cloud/root_mount.h"
#include "cloud/sync_root_registry.h"
#include "cloud/sync_root_support.h"
#include "engine/sync_once.h"
#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "ondemand/placeholders.h"
#include "ondemand/serve_fetch.h"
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

// ---- Readers in processes of their own ----

// Processor time, user and system, of this process or of its ended children.
double processor_seconds(int who) {
  rusage used{};
  getrusage(who, &used);
  return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Where one file's time went, in ms: its open, its first read, the reads after it up to the
// end, and its close.
struct FileTimes {
  double open = 0;
  double first_read = 0;
  double reads_after = 0;
  double close = 0;
};

// What one reader process measured: the span of its reading (steady clock, shared by every
// process of the machine), the times of each file, and what went wrong.
struct ReadOutcome {
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  int failures = 0;
  std::uint64_t bytes = 0;
  std::vector<FileTimes> files;
};

double ms_between(std::int64_t from_ns, std::int64_t to_ns) { return static_cast<double>(to_ns - from_ns) / 1e6; }

// The reader's side: `fuse_bench read-files LIST OUT [GO]`. Without GO it opens, reads and
// closes each file of LIST in turn, as `grep -r` does; with GO (a FIFO) it opens them all
// first, makes OUT.ready, and starts reading once GO ends, so that many readers start together
// without waking meanwhile.
int read_files_main(const char* list, const char* out, const char* go) {
  std::vector<std::string> paths;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  ReadOutcome o;
  o.files.reserve(paths.size());
  std::vector<char> buf(1 << 16);
  const auto read_and_close = [&](int fd, double open_ms) {
    if (fd < 0) {
      ++o.failures;
      return;
    }
    FileTimes times;
    times.open = open_ms;
    const std::int64_t began = now_ns();
    ssize_t n = read(fd, buf.data(), buf.size());
    const std::int64_t first = now_ns();
    while (n > 0) {
      o.bytes += static_cast<std::uint64_t>(n);
      n = read(fd, buf.data(), buf.size());
    }
    if (n < 0) ++o.failures;
    const std::int64_t read_all = now_ns();
    if (close(fd) != 0) ++o.failures;
    times.first_read = ms_between(began, first);
    times.reads_after = ms_between(first, read_all);
    times.close = ms_between(read_all, now_ns());
    o.files.push_back(times);
  };
  const auto timed_open = [&](const std::string& path, double& ms) {
    const std::int64_t began = now_ns();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ms = ms_between(began, now_ns());
    return fd;
  };
  if (!go) {
    o.start_ns = now_ns();
    for (const std::string& path : paths) {
      double open_ms = 0;
      const int fd = timed_open(path, open_ms);
      read_and_close(fd, open_ms);
    }
    o.end_ns = now_ns();
  } else {
    std::vector<int> fds;
    std::vector<double> open_ms;
    for (const std::string& path : paths) fds.push_back(timed_open(path, open_ms.emplace_back()));
    const int signal = open(go, O_RDONLY | O_CLOEXEC);  // the bench holds it open for writing
    std::ofstream(std::string(out) + ".ready").put('\n');
    char none = 0;
    while (signal >= 0 && read(signal, &none, 1) > 0) {
    }
    o.start_ns = now_ns();
    for (std::size_t i = 0; i < fds.size(); ++i) read_and_close(fds[i], open_ms[i]);
    o.end_ns = now_ns();
  }
  std::ofstream to(out);
  to << o.start_ns << ' ' << o.end_ns << ' ' << o.failures << ' ' << o.bytes << '\n';
  for (const FileTimes& t : o.files)
    to << t.open << ' ' << t.first_read << ' ' << t.reads_after << ' ' << t.close << '\n';
  return o.failures == 0 && to ? 0 : 1;
}

std::string self_program() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) die("cannot find this program");
  return std::string(buf, static_cast<std::size_t>(n));
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
  return pid;
}

bool ended_well(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ReadOutcome outcome_of(const fs::path& out) {
  ReadOutcome o;
  std::ifstream in(out);
  if (!(in >> o.start_ns >> o.end_ns >> o.failures >> o.bytes)) die("no outcome in " + out.string());
  for (FileTimes t; in >> t.open >> t.first_read >> t.reads_after >> t.close;) o.files.push_back(t);
  return o;
}

void write_list(const fs::path& list, const std::vector<fs::path>& paths) {
  std::ofstream to(list);
  for (const fs::path& p : paths) to << p.string() << '\n';
  if (!to) die("cannot write " + list.string());
}

// The value below which the fraction `q` of the values lie (nearest rank).
double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// ---- The mounted root the measurements share ----

// A registered root mounted over its folder, served from the fake drive as vostal serves it.
struct ServedRoot {
  vostal::testing::TempDir dir;
  fs::path root;
  fake::FakeDrive drive;
  std::optional<ApiClient> api;
  std::unique_ptr<cloud::RootMount> mount;
  fs::path under;
  std::shared_ptr<FetchContext> context;
  cloud::ConnectionKey key = 0;

  // `lay_out` writes into the folder before it is mounted.
  explicit ServedRoot(const std::function<void(const fs::path&)>& lay_out) {
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    root = dir / "Root";
    fs::create_directories(root);
    auto registry = cloud::SyncRootRegistry::for_user();
    if (!registry) die("no registry");
    cloud::SyncRootRecord record;
    record.id = "vostal!" + user_sid_text() + "!bench";
    record.path = root;
    record.display_name = "vostal";
    if (!registry->register_root(record)) die("cannot register the root");
    if (!drive.start()) die("the fake drive did not start");
    if (!vostal::testing::save_issued_tokens(drive, dir / "app")) die("no tokens");
    Config config;
    config.server = drive.tokenless_url();
    config.account = drive.account_url();
    config.state_folder = dir / "app";
    auto made = make_api_client(config);
    if (!made) die("no client");
    api = std::move(*made);
    lay_out(root);
    auto mounted = cloud::RootMount::mount(root);
    if (!mounted) die("cannot mount: " + sync_error_text(mounted.error()));
    mount = std::move(*mounted);
    under = mount->underneath();
    context = make_fetch_context(*api);
    auto connected =
        cloud::connect_root(root, on_fetch_data, context.get(), under, cloud::CallbackRuns::OnRaisingThread);
    if (!connected) die("cannot connect");
    key = *connected;
  }
  ~ServedRoot() {
    stop_fetches(*context);
    (void)cloud::disconnect_root(key);
  }
  ServedRoot(const ServedRoot&) = delete;
  ServedRoot& operator=(const ServedRoot&) = delete;

  // A folder of placeholders underneath, one per drive file, none of it on the disk.
  std::vector<fs::path> place(const std::string& folder, const std::vector<std::string>& drive_paths,
                              const std::string& prefix) {
    fs::create_directories(under / folder);
    std::vector<cloud::NewPlaceholder> entries;
    entries.reserve(drive_paths.size());
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < drive_paths.size(); ++i) {
      auto info = drive.file(drive_paths[i]);
      if (!info) die("no drive file " + drive_paths[i]);
      entries.push_back({prefix + std::to_string(i), info->size, 1'600'000'000'000'000'000, 1'600'000'000'000'000'000,
                         ondemand::PlaceholderIdentity::of(info->id, info->sha).bytes, true});
      paths.push_back(root / folder / entries.back().name);
    }
    auto made = cloud::create_placeholders(under / folder, entries);
    if (!made) die("cannot place in " + folder);
    for (const auto& one : *made) {
      if (!one) die("cannot place in " + folder + ": " + sync_error_text(one.error()));
    }
    return paths;
  }
};

// ---- First reads of many small files ----

constexpr std::uint64_t kSmallFileSize = 4096;
constexpr int kManyReaders = 8;

// Files/s over all of them: from the first reader's start to the last one's end.
struct ManyRead {
  double files_per_second = 0;
  std::vector<double> first_read_ms;
  std::vector<double> file_ms;  // each file from its open to its close; both in each reader's order
  FileTimes mean;               // per file
};

// A read counts as slow from this on; slow reads of one reader tend to come in runs.
constexpr double kSlowReadMs = 5.0;

// The most values in a row over `bound`.
std::size_t longest_run_over(const std::vector<double>& values, double bound) {
  std::size_t longest = 0, run = 0;
  for (const double value : values) {
    run = value > bound ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

ManyRead read_with(ServedRoot& s, const std::vector<fs::path>& files, int readers, const std::string& tag) {
  std::vector<pid_t> pids;
  std::vector<fs::path> outs;
  for (int r = 0; r < readers; ++r) {
    std::vector<fs::path> share;
    for (std::size_t i = static_cast<std::size_t>(r); i < files.size(); i += static_cast<std::size_t>(readers))
      share.push_back(files[i]);
    const fs::path list = s.dir / (tag + ".list." + std::to_string(r));
    write_list(list, share);
    outs.push_back(s.dir / (tag + ".out." + std::to_string(r)));
    pids.push_back(spawn({self_program(), "read-files", list.string(), outs.back().string()}));
  }
  for (const pid_t pid : pids) {
    if (!ended_well(pid)) die("a reader of " + tag + " failed");
  }
  ManyRead result;
  std::int64_t start = 0, end = 0;
  std::uint64_t bytes = 0;
  for (const fs::path& out : outs) {
    ReadOutcome o = outcome_of(out);
    start = start == 0 ? o.start_ns : std::min(start, o.start_ns);
    end = std::max(end, o.end_ns);
    bytes += o.bytes;
    for (const FileTimes& t : o.files) {
      result.first_read_ms.push_back(t.first_read);
      result.file_ms.push_back(t.open + t.first_read + t.reads_after + t.close);
      result.mean.open += t.open;
      result.mean.first_read += t.first_read;
      result.mean.reads_after += t.reads_after;
      result.mean.close += t.close;
    }
  }
  if (!result.first_read_ms.empty()) {
    const auto n = static_cast<double>(result.first_read_ms.size());
    result.mean = {result.mean.open / n, result.mean.first_read / n, result.mean.reads_after / n,
                   result.mean.close / n};
  }
  if (bytes != files.size() * kSmallFileSize) die("the readers of " + tag + " did not get every byte");
  result.files_per_second = static_cast<double>(files.size()) / (static_cast<double>(end - start) / 1e9);
  return result;
}

// curl fetching every file in one run, over one connection that it keeps.
double curl_files_per_second(ServedRoot& s, const std::vector<std::string>& ids) {
  const fs::path config = s.dir / "curl.config";
  {
    std::ofstream to(config);
    for (const std::string& id : ids) to << "url = \"" << file_url(*s.api, id) << "\"\noutput = \"/dev/null\"\n";
  }
  const double seconds = bench::seconds_of([&] {
    if (!bench::run_quietly({"curl", "-sS", "--fail", "-K", config.string()})) die("curl failed");
  });
  return static_cast<double>(ids.size()) / seconds;
}

void measure_small_files(ServedRoot& s, int files, int rounds) {
  std::vector<std::string> drive_paths, ids;
  for (int i = 0; i < files; ++i) {
    std::string bytes(kSmallFileSize, static_cast<char>('a' + i % 26));
    const std::string number = std::to_string(i);
    bytes.replace(0, number.size(), number);
    drive_paths.push_back("small/s" + number);
    ids.push_back(s.drive.put_file(drive_paths.back(), bytes));
  }
  bench::Spread one_rate, many_rate, curl_rate, p50, p99, most, many_p99, one_to_curl, served_ms;
  bench::Spread open_ms, first_ms, after_ms, close_ms;
  bench::Spread slow_first_run, file_p99, slow_file_run;
  for (int r = 0; r < rounds; ++r) {
    const std::string round = std::to_string(r);
    const auto for_one = s.place("small-one-" + round, drive_paths, "s");
    const auto for_many = s.place("small-many-" + round, drive_paths, "s");
    const double curl = curl_files_per_second(s, ids);
    const double served_before = processor_seconds(RUSAGE_SELF);
    const ManyRead one = read_with(s, for_one, 1, "one-" + round);
    const double served_after = processor_seconds(RUSAGE_SELF);
    const ManyRead many = read_with(s, for_many, kManyReaders, "many-" + round);
    served_ms.add((served_after - served_before) * 1e3 / files);
    curl_rate.add(curl);
    one_rate.add(one.files_per_second);
    many_rate.add(many.files_per_second);
    one_to_curl.add(one.files_per_second / curl);
    p50.add(percentile(one.first_read_ms, 0.5));
    p99.add(percentile(one.first_read_ms, 0.99));
    most.add(percentile(one.first_read_ms, 1.0));
    many_p99.add(percentile(many.first_read_ms, 0.99));
    slow_first_run.add(static_cast<double>(longest_run_over(one.first_read_ms, kSlowReadMs)));
    file_p99.add(percentile(one.file_ms, 0.99));
    slow_file_run.add(static_cast<double>(longest_run_over(one.file_ms, kSlowReadMs)));
    open_ms.add(one.mean.open);
    first_ms.add(one.mean.first_read);
    after_ms.add(one.mean.reads_after);
    close_ms.add(one.mean.close);
  }
  std::printf(
      "first reads of %d files of 4 KiB not on the disk: one reader %s files/s (goal >= 1500), %d readers %s "
      "files/s (goal >= 4000), curl over one connection %s files/s; one reader / curl %s\n",
      files, one_rate.text("%.0f").c_str(), kManyReaders, many_rate.text("%.0f").c_str(),
      curl_rate.text("%.0f").c_str(), one_to_curl.text("%.2f").c_str());
  std::printf(
      "first read's latency, one reader: p50 %s ms, p99 %s ms (goal < 5), most %s ms; %d readers: p99 %s ms; "
      "processor time per file read by one reader, in the serving process (mount, fetch and fake drive) %s ms\n",
      p50.text("%.2f").c_str(), p99.text("%.2f").c_str(), most.text("%.1f").c_str(), kManyReaders,
      many_p99.text("%.2f").c_str(), served_ms.text("%.2f").c_str());
  std::printf(
      "one reader, files in the order read: longest run of first reads over %.0f ms %s files; each file from its "
      "open to its close: p99 %s ms (goal < 5), longest run over %.0f ms %s files\n",
      kSlowReadMs, slow_first_run.text("%.0f").c_str(), file_p99.text("%.2f").c_str(), kSlowReadMs,
      slow_file_run.text("%.0f").c_str());
  std::printf("one reader's time per file, mean: open %s ms, first read %s ms, reads after it %s ms, close %s ms\n",
              open_ms.text("%.3f").c_str(), first_ms.text("%.3f").c_str(), after_ms.text("%.3f").c_str(),
              close_ms.text("%.3f").c_str());
}

// ---- The folder while 64 reads wait ----

constexpr int kWaitingReaders = 64;
constexpr std::size_t kSlowFileSize = 20'000;
// Each download takes two seconds, and only a few run at once: the other reads wait in line.
constexpr std::size_t kSlowBytesPerSecond = 10'000;
constexpr int kProbes = 8;

using Millis = std::chrono::duration<double, std::milli>;

template <class Step>
double probe_ms(Step&& step) {
  const auto began = std::chrono::steady_clock::now();
  if (!step()) die("a probe of the folder failed");
  return Millis(std::chrono::steady_clock::now() - began).count();
}

// A stat of a name not asked for before, a listing of another folder, a new file saved.
std::vector<double> probe_folder(ServedRoot& s, const std::string& round, int n) {
  std::vector<double> ms;
  const fs::path name = s.root / ("others-" + round) / ("o" + std::to_string(n));
  ms.push_back(probe_ms([&] {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
  }));
  ms.push_back(probe_ms([&] {
    DIR* d = opendir((s.root / ("listed-" + round)).c_str());
    if (!d) return false;
    int entries = 0;
    while (readdir(d)) ++entries;
    closedir(d);
    return entries > 2;
  }));
  const fs::path saved = s.root / ("saved-" + round + "-" + std::to_string(n));
  ms.push_back(probe_ms([&] {
    const int fd = ::open(saved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, "saved", 5) == 5;
    return close(fd) == 0 && written;
  }));
  return ms;
}

void measure_waiting_reads(ServedRoot& s, int rounds) {
  std::vector<std::string> slow, others;
  for (int i = 0; i < kWaitingReaders; ++i) {
    slow.push_back("slow/r" + std::to_string(i));
    s.drive.put_file(slow.back(), std::string(kSlowFileSize, static_cast<char>('A' + i % 26)));
  }
  s.drive.put_file("other", "other");
  for (int n = 0; n < kProbes; ++n) others.push_back("other");
  bench::Spread first, middle, most;
  for (int r = 0; r < rounds; ++r) {
    const std::string round = std::to_string(r);
    const auto waiting = s.place("waiting-" + round, slow, "r");
    s.place("others-" + round, others, "o");
    s.place("listed-" + round, {"other", "other", "other"}, "l");
    // The readers start together when the bench lets go of the FIFO's writing end.
    const fs::path go = s.dir / ("go-" + round);
    if (mkfifo(go.c_str(), 0600) != 0) die("cannot make " + go.string());
    const int go_fd = open(go.c_str(), O_RDWR | O_CLOEXEC);
    if (go_fd < 0) die("cannot open " + go.string());
    std::vector<pid_t> pids;
    std::vector<fs::path> outs;
    for (int i = 0; i < kWaitingReaders; ++i) {
      const fs::path list = s.dir / ("waiting-" + round + ".list." + std::to_string(i));
      write_list(list, {waiting[static_cast<std::size_t>(i)]});
      outs.push_back(s.dir / ("waiting-" + round + ".out." + std::to_string(i)));
      pids.push_back(spawn({self_program(), "read-files", list.string(), outs.back().string(), go.string()}));
    }
    for (const fs::path& out : outs) {
      while (!fs::exists(fs::path(out.string() + ".ready"))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.drive.clear_log();
    s.drive.limit_rate(fake::route::content, kSlowBytesPerSecond);
    close(go_fd);
    // The folder is asked as soon as the reads are fetching.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         s.drive.request_count(fake::route::content) == 0 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::vector<double> all;
    for (int n = 0; n < kProbes; ++n) {
      const auto ms = probe_folder(s, round, n);
      if (n == 0) first.add(*std::max_element(ms.begin(), ms.end()));
      all.insert(all.end(), ms.begin(), ms.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    s.drive.limit_rate(fake::route::content, 0);
    for (const pid_t pid : pids) {
      if (!ended_well(pid)) die("a waiting reader failed");
    }
    for (const fs::path& out : outs) {
      if (outcome_of(out).bytes != kSlowFileSize) die("a waiting reader did not get every byte");
    }
    middle.add(percentile(all, 0.5));
    most.add(percentile(all, 1.0));
  }
  std::printf(
      "while %d reads wait on a slow drive: stat, listing and save of other names: first %s ms, median %s ms, "
      "most %s ms (goal < 50)\n",
      kWaitingReaders, first.text("%.1f").c_str(), middle.text("%.1f").c_str(), most.text("%.1f").c_str());
}

// ---- The whole read, find -ls, and the first read of 1 MiB ----

int measure_reads(std::uint64_t mib, int files, int rounds) {
  ServedRoot s([&](const fs::path& root) {
    // The files, written before the mount.
    fs::create_directories(root / "many");
    write_file_of(root / "big.bin", mib << 20);
    for (int i = 0; i < files; ++i) write_file_of(root / "many" / ("f" + std::to_string(i)), 10);
  });
  const fs::path& root = s.root;
  const fs::path& under = s.under;
  // The files underneath as another process reaches them.
  const std::string under_for_programs = "/proc/" + std::to_string(getpid()) + "/fd/" + under.filename().string();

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
    const std::string id = s.drive.put_file(name, payload);
    const fs::path placed = s.place("first-" + std::to_string(r), {name}, "first").front();
    const double t_curl = bench::seconds_of([&] {
      if (!bench::run_quietly({"curl", "-sS", "-o", "/dev/null", file_url(*s.api, id)})) die("curl failed");
    });
    const double t_first = bench::seconds_of([&] {
      if (!bench::run_quietly({"cat", placed.string()})) die("the first read failed");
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
  std::fflush(stdout);
  measure_small_files(s, 10000, rounds);
  std::fflush(stdout);
  measure_waiting_reads(s, rounds);
  return 0;
}

int measure_small(int files, int rounds, bool waiting_too) {
  ServedRoot s([](const fs::path&) {});
  measure_small_files(s, files, rounds);
  std::fflush(stdout);
  if (waiting_too) measure_waiting_reads(s, rounds);
  return 0;
}

}  // namespace
}  // namespace vostal

int main(int argc, char** argv) {
  using namespace vostal;
  if (argc > 3 && std::string(argv[1]) == "read-files")
    return read_files_main(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
  if (!sync_roots_supported()) {
    std::puts("fuse_bench: no FUSE file system can be mounted here; nothing measured");
    return 0;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "turn") {
    const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
    return measure_turns(files, bench::rounds_from(argc > 3 ? argv[3] : nullptr, 3));
  }
  if (mode == "small" || mode == "first") {
    const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
    return measure_small(files, bench::rounds_from(argc > 3 ? argv[3] : nullptr, 3), mode == "small");
  }
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  return measure_reads(mib, files, bench::rounds_from(argc > 3 ? argv[3] : nullptr, 3));
}
