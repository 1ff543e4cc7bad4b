// Real-time check of the bandwidth throttle: a paced download from the fake drive and a
// paced upload piece, each measured against its set rate, as min – median – max over the
// rounds. "paced" leaves out the first half second, which an idle throttle lends.
// Usage: throttle_bench [rounds]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "api/api_client.h"
#include "fake_drive/fake_drive.h"
#include "rounds.h"
#include "support/http_recorder.h"
#include "support/temp_dir.h"

namespace {

using namespace vostal;

// Pays for every chunk of the body with the down throttle, as downloads do.
class PacedSink final : public AnswerSink {
 public:
  explicit PacedSink(Throttle& down) : down_(down) {}
  bool take(std::string_view bytes) override {
    throttle_take(down_, bytes.size());
    received += bytes.size();
    return true;
  }
  std::uint64_t received = 0;

 private:
  Throttle& down_;
};

// The measured rate, the paced rate and how far the paced one is off the set rate, in %.
struct Rates {
  bench::Spread measured;
  bench::Spread paced;
  bench::Spread off;

  void add(std::uint64_t rate, std::uint64_t bytes, double seconds) {
    const double pace = (static_cast<double>(bytes) - 0.5 * static_cast<double>(rate)) / seconds;
    measured.add(static_cast<double>(bytes) / seconds);
    paced.add(pace);
    off.add((pace - static_cast<double>(rate)) / static_cast<double>(rate) * 100);
  }
};

void report(const char* what, std::uint64_t rate, std::uint64_t bytes, const Rates& r) {
  const bool within = r.off.min() > -5 && r.off.max() < 5;
  std::printf("%-9s rate %llu B/s, %llu bytes a round: measured %s B/s, paced %s B/s (%s %%), %s\n", what,
              static_cast<unsigned long long>(rate), static_cast<unsigned long long>(bytes),
              r.measured.text("%.0f").c_str(), r.paced.text("%.0f").c_str(), r.off.text("%+.2f").c_str(),
              within ? "within 5 %" : "OUTSIDE 5 %");
}

Result<ApiClient> signed_in_client(fake::FakeDrive& drive, const std::filesystem::path& state,
                                   const std::string& server) {
  fake::IssuedTokens issued = drive.issue_tokens();
  if (auto saved = save_tokens({issued.client_id, issued.access, issued.refresh}, state); !saved) {
    return fail(saved.error());
  }
  Config config;
  config.server = server;
  config.account = drive.account_url();
  config.state_folder = state;
  return make_api_client(config);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from(argc > 1 ? argv[1] : nullptr, bench::least_rounds);
  fake::FakeDrive drive;
  if (!drive.start()) return 1;
  testing::TempDir state;
  testing::HttpRecorder recorder;

  auto down_client = signed_in_client(drive, state.path(), drive.server_url());
  auto up_client = signed_in_client(drive, state.path(), recorder.url());
  if (!down_client || !up_client) return 1;
  std::printf("throttle_bench: %d rounds of some 6 s each way\n", rounds);

  const std::uint64_t down_rate = 2 << 20;
  const std::string file(12 << 20, 'd');
  std::string id = drive.put_file("big.bin", file);
  down_client->down->set_rate(down_rate);
  Rates down;
  for (int round = 0; round < rounds; ++round) {
    PacedSink sink(*down_client->down);
    Result<Answer> got = fail(SyncError::io(0));
    const double seconds = bench::seconds_of([&] {
      got = authorized_request(*down_client, range_get_request(*down_client, file_url(*down_client, id), 0), sink);
    });
    if (!got || got->status != 200 || sink.received != file.size()) {
      std::fputs("the download failed\n", stderr);
      return 1;
    }
    down.add(down_rate, sink.received, seconds);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the throttle idles again between rounds
  }
  report("download", down_rate, file.size(), down);

  const std::uint64_t up_rate = 1 << 20;
  const std::string piece(6 << 20, 'u');
  up_client->up->set_rate(up_rate);
  Rates up;
  for (int round = 0; round < rounds; ++round) {
    DiscardSink discard;
    Result<Answer> sent = fail(SyncError::io(0));
    const double seconds = bench::seconds_of([&] {
      sent = authorized_request(*up_client, piece_request(*up_client, upload_piece_url(*up_client, "u1", 0), piece),
                                discard);
    });
    if (!sent || sent->status != 200 || recorder.requests().back().body.size() != piece.size()) {
      std::fputs("the upload failed\n", stderr);
      return 1;
    }
    up.add(up_rate, piece.size(), seconds);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  report("upload", up_rate, piece.size(), up);
  return 0;
}
