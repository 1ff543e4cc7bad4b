// Throughput of replacing and reading a whole drive listing in state.db, in rows per second.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/state_db.h"
#include "support/temp_dir.h"

namespace {

using vostal::RemoteEntry;

constexpr int kRows = 100'000;
constexpr int kRounds = 3;

std::vector<RemoteEntry> make_listing() {
  std::vector<RemoteEntry> entries;
  entries.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    std::string n = std::to_string(i);
    entries.push_back({"file-id-" + n, "folder-" + std::to_string(i % 100) + "/document " + n + ".txt",
                       static_cast<std::uint64_t>(i) * 1031, 1700000000.0 + i * 0.001,
                       i % 10 ? std::optional<std::string>(std::string(64, 'a' + i % 6)) : std::nullopt});
  }
  return entries;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  vostal::testing::TempDir dir;
  auto db = vostal::open_state_db(dir.path());
  if (!db) {
    std::fprintf(stderr, "open: %s\n", vostal::sync_error_text(db.error()).c_str());
    return 1;
  }
  const std::vector<RemoteEntry> listing = make_listing();

  // Later rounds replace a full table, as every full listing after the first does.
  for (int round = 1; round <= kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (auto r = db->remote_replace_all(listing); !r) {
      std::fprintf(stderr, "remote_replace_all: %s\n", vostal::sync_error_text(r.error()).c_str());
      return 1;
    }
    double replace_s = seconds_since(start);

    start = std::chrono::steady_clock::now();
    auto all = db->remote_all();
    double read_s = seconds_since(start);
    if (!all || all->size() != listing.size()) {
      std::fprintf(stderr, "remote_all gave the wrong rows\n");
      return 1;
    }
    std::printf("round %d: remote_replace_all %d rows: %.0f rows/s; remote_all: %.0f rows/s\n", round, kRows,
                kRows / replace_s, kRows / read_s);
  }
  return 0;
}
