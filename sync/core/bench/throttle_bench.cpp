// Real-time check of the bandwidth throttle: a paced download from the fake
// drive and a paced upload piece, each measured against its set rate.
#include <chrono>
#include <cstdio>
#include <string>

#include "api/api_client.h"
#include "fake_drive/fake_drive.h"
#include "support/http_recorder.h"
#include "support/temp_dir.h"

namespace {

using namespace vostal;
using Seconds = std::chrono::duration<double>;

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

struct Measured {
  std::uint64_t bytes;
  double seconds;
};

void report(const char* what, std::uint64_t rate, Measured m) {
  double raw = static_cast<double>(m.bytes) / m.seconds;
  // The first half second of an idle throttle is lent, not paced.
  double paced = (static_cast<double>(m.bytes) - 0.5 * static_cast<double>(rate)) / m.seconds;
  double off = (raw - static_cast<double>(rate)) / static_cast<double>(rate) * 100;
  std::printf("%-9s rate %8llu B/s  %10llu bytes in %6.2f s  measured %10.0f B/s (%+.2f %%)  paced %10.0f B/s  %s\n",
              what, static_cast<unsigned long long>(rate), static_cast<unsigned long long>(m.bytes), m.seconds, raw,
              off, paced, off > -5 && off < 5 ? "within 5 %" : "OUTSIDE 5 %");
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

int main() {
  fake::FakeDrive drive;
  if (!drive.start()) return 1;
  testing::TempDir state;
  testing::HttpRecorder recorder;

  auto down_client = signed_in_client(drive, state.path(), drive.server_url());
  auto up_client = signed_in_client(drive, state.path(), recorder.url());
  if (!down_client || !up_client) return 1;

  const std::uint64_t down_rate = 2 << 20;
  const std::string file(24 << 20, 'd');
  std::string id = drive.put_file("big.bin", file);
  down_client->down->set_rate(down_rate);
  PacedSink sink(*down_client->down);
  auto started = std::chrono::steady_clock::now();
  auto got = authorized_request(*down_client, range_get_request(*down_client, file_url(*down_client, id), 0), sink);
  double down_seconds = Seconds(std::chrono::steady_clock::now() - started).count();
  if (!got || got->status != 200 || sink.received != file.size()) {
    std::fputs("the download failed\n", stderr);
    return 1;
  }
  report("download", down_rate, {sink.received, down_seconds});

  const std::uint64_t up_rate = 1 << 20;
  const std::string piece(12 << 20, 'u');
  up_client->up->set_rate(up_rate);
  DiscardSink discard;
  started = std::chrono::steady_clock::now();
  auto sent =
      authorized_request(*up_client, piece_request(*up_client, upload_piece_url(*up_client, "u1", 0), piece), discard);
  double up_seconds = Seconds(std::chrono::steady_clock::now() - started).count();
  if (!sent || sent->status != 200 || recorder.requests().back().body.size() != piece.size()) {
    std::fputs("the upload failed\n", stderr);
    return 1;
  }
  report("upload", up_rate, {piece.size(), up_seconds});
  return 0;
}
