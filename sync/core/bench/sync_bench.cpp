// Whole turns through the fake drive on loopback: the first sync of many small files and
// of one large file (against curl fetching the same bytes), and a turn with nothing to
// do over a large folder. Prints one line per measurement.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/api_client.h"
#include "api/tokens.h"
#include "engine/sync_once.h"
#include "support/two_computers.h"

using namespace vostal;
using namespace vostal::testing;
using Seconds = std::chrono::duration<double>;

namespace {

template <class Work>
double timed(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Turns until a quiet one; stops the program on a failed turn.
void settle_or_die(TwoComputers& pc, Computer& c) {
  auto turns = pc.settle(c, 20);
  if (!turns) {
    std::fprintf(stderr, "turn failed: %s\n", sync_error_text(turns.error()).c_str());
    std::exit(1);
  }
}

void small_files(std::size_t count) {
  TwoComputers pc;
  for (std::size_t i = 0; i < count; ++i) {
    pc.a.write("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
               std::string(1024, 'a' + i % 26) + std::to_string(i));
  }
  const double send = timed([&] { settle_or_die(pc, pc.a); });
  const double fetch = timed([&] { settle_or_die(pc, pc.b); });
  std::printf("first sync, %zu small files: send %.2f s (%.0f files/s), fetch %.2f s (%.0f files/s)\n", count, send,
              count / send, fetch, count / fetch);
}

void large_file(std::uint64_t bytes) {
  TwoComputers pc;
  std::string content(bytes, '\0');
  for (std::uint64_t i = 0; i < bytes; i += 4096) content[i] = static_cast<char>(i / 4096);
  pc.a.write("large.bin", content);
  content.clear();
  content.shrink_to_fit();
  const double mb = bytes / 1e6;
  const double send = timed([&] { settle_or_die(pc, pc.a); });
  const double fetch = timed([&] { settle_or_die(pc, pc.b); });

  // The same bytes fetched by the curl command line from the same service.
  const auto info = pc.drive.file("large.bin").value();
  const Tokens tokens = load_tokens(pc.a.state_folder()).value();
  const std::string url = file_url(pc.a.session().api, info.id);
  const std::string command = "curl -s -o /dev/null -H 'Authorization: Bearer " + tokens.access + "' '" + url + "'";
  const double curl = timed([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
  });
  std::printf(
      "first sync, one %.0f MiB file: send %.2f s (%.0f MB/s), fetch %.2f s (%.0f MB/s); curl fetch %.2f s (%.0f "
      "MB/s), fetch/curl time ratio %.2f\n",
      bytes / 1048576.0, send, mb / send, fetch, mb / fetch, curl, mb / curl, fetch / curl);
}

void quiet_turn(std::size_t count) {
  TwoComputers pc;
  // The drive and the folder hold the same files; the first turn only records them.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt";
    const std::string content = "file " + std::to_string(i);
    pc.drive.put_file(path, content);
    pc.a.write(path, content);
  }
  const double first = timed([&] { settle_or_die(pc, pc.a); });
  pc.drive.clear_log();
  Result<Report> report = Report{};
  const double quiet = timed([&] { report = pc.a.turn(); });
  std::string routes;
  for (const auto& r : pc.drive.requests()) routes += " " + r.route;
  std::printf("turn with nothing to do over %zu files: %.3f s, %zu requests:%s (the recording turns took %.1f s)\n",
              count, quiet, pc.drive.request_count(), routes.c_str(), first);
}

}  // namespace

int main() {
  small_files(10'000);
  large_file(256ull << 20);
  quiet_turn(100'000);
  return 0;
}
