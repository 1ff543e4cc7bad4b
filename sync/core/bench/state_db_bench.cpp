// Throughput of replacing and reading a whole drive listing in state.db, and of writing rows
// one at a time as a turn does after each upload or change in the drive, in rows per second,
// as min – median – max over the rounds.
// Usage: state_db_bench [rounds]
#include <cstdio>
#include <string>
#include <vector>

#include "lib/state_db.h"
#include "rounds.h"
#include "support/temp_dir.h"

namespace {

using vostal::RemoteEntry;

constexpr int kRows = 100'000;
constexpr int kOneByOne = 2'000;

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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from(argc > 1 ? argv[1] : nullptr, bench::least_rounds);
  vostal::testing::TempDir dir;
  auto db = vostal::open_state_db(dir.path());
  if (!db) {
    std::fprintf(stderr, "open: %s\n", vostal::sync_error_text(db.error()).c_str());
    return 1;
  }
  const std::vector<RemoteEntry> listing = make_listing();

  // The first replace fills an empty table; every later full listing replaces a full one,
  // so the rounds after it are the ones counted.
  if (auto r = db->remote_replace_all(listing); !r) {
    std::fprintf(stderr, "remote_replace_all: %s\n", vostal::sync_error_text(r.error()).c_str());
    return 1;
  }
  bench::Spread replace;
  bench::Spread read;
  bench::Spread one_by_one;
  if (auto r = db->keep_folder_sums(); !r) {
    std::fprintf(stderr, "keep_folder_sums: %s\n", vostal::sync_error_text(r.error()).c_str());
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    // New sizes for rows spread over the listing, each written on its own.
    bool written = true;
    const double upsert_s = bench::seconds_of([&] {
      for (int i = 0; i < kOneByOne && written; ++i) {
        RemoteEntry row = listing[static_cast<std::size_t>(i) * (kRows / kOneByOne)];
        row.size += static_cast<std::uint64_t>(round) + 1;
        written = db->remote_upsert(row).has_value();
      }
    });
    if (!written) {
      std::fprintf(stderr, "remote_upsert failed\n");
      return 1;
    }
    one_by_one.add(kOneByOne / upsert_s);
  }
  for (int round = 0; round < rounds; ++round) {
    bool replaced = true;
    const double replace_s = bench::seconds_of([&] { replaced = db->remote_replace_all(listing).has_value(); });
    std::size_t rows = 0;
    const double read_s = bench::seconds_of([&] {
      auto all = db->remote_all();
      rows = all ? all->size() : 0;
    });
    if (!replaced || rows != listing.size()) {
      std::fprintf(stderr, "remote_replace_all or remote_all failed\n");
      return 1;
    }
    replace.add(kRows / replace_s);
    read.add(kRows / read_s);
  }
  std::printf("state_db_bench: %d rows, %d rounds\n", kRows, rounds);
  std::printf("remote_replace_all  %s rows/s\n", replace.text("%.0f").c_str());
  std::printf("remote_all          %s rows/s (result freed)\n", read.text("%.0f").c_str());
  std::printf("remote_upsert       %s rows/s (%d rows one at a time, folder sums kept)\n",
              one_by_one.text("%.0f").c_str(), kOneByOne);
  return 0;
}
