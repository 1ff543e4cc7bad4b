// Making the application handle, the per-process command key and the real worker body.
#include "app.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "cloud/sync_root_support.h"
#include "ground/hex.h"
#include "platform/random.h"
#include "run/run_loop.h"

namespace vostal {

namespace {

std::shared_ptr<Clock> system_clock_handle() {
  // The system clock lives for the whole process; the handle owns nothing.
  return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

// As with the clock, the deleter does nothing, so no handle ever deletes the process-wide file
// system object.
std::shared_ptr<FileSystem> system_disk_handle() {
  return std::shared_ptr<FileSystem>(&system_file_system(), [](FileSystem*) {});
}

}  // namespace

WorkerBody run_loop_body(std::shared_ptr<Clock> clock) {
  // The clock's shared_ptr is captured by value, so the body keeps the clock alive as long as any
  // copy of the body exists. Each call moves its session, channel ends and sink on into run_loop.
  return [clock = std::move(clock)](Session session, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver,
                                    StatusSink sink) {
    RunOptions options;
    // RunOptions gets only a raw pointer. The captured shared_ptr is what keeps it valid for the
    // whole run.
    options.clock = clock.get();
    run_loop(std::move(session), std::move(sender), std::move(receiver), std::move(sink), std::move(options));
  };
}

// Members are initialised in their declared order, and `ports` comes before `worker_body`. So
// run_loop_body reads `ports.clock` after the moved-in ports are already in place, with the clock
// filled in by make_app.
App::App(std::filesystem::path state_folder, std::string lang, AppPorts app_ports)
    : shared(std::move(state_folder), std::move(lang)),
      ports(std::move(app_ports)),
      command_key(process_command_key()),
      sync_roots_supported(vostal::sync_roots_supported()),
      worker_body(run_loop_body(ports.clock)) {}

std::shared_ptr<App> make_app(std::filesystem::path state_folder, std::string lang, AppPorts ports) {
  // Only the clock and the disk get defaults here; every other empty port stays empty.
  if (!ports.clock) ports.clock = system_clock_handle();
  if (!ports.disk) ports.disk = system_disk_handle();
  return std::make_shared<App>(std::move(state_folder), std::move(lang), std::move(ports));
}

const std::string& process_command_key() {
  // A function-local static is initialised once, on the first call, even when several threads call
  // at once. The 16 random bytes become 32 lowercase hex digits.
  static const std::string key = hex_lower(random_bytes(16));
  return key;
}

Result<Config> read_settings(App& app) {
  // The lock is held for the whole load, so the read never overlaps a write made under the same
  // mutex.
  std::lock_guard lock(app.config_mutex);
  return load_config(app.state_folder());
}

bool command_key_matches(const App& app, std::string_view key) { return command_key_matches(app.command_key, key); }

bool command_key_matches(std::string_view own, std::string_view key) {
  // The loop below indexes `key` by positions in `own`, so the lengths must match first. A wrong
  // length is refused at once.
  if (key.size() != own.size()) return false;
  // Every byte is looked at, whatever the first difference, so the time says nothing.
  unsigned char differ = 0;
  // For example, own "ab" and key "ac" give 'b' ^ 'c' = 0x01, so differ becomes 1 and the keys do
  // not match.
  for (std::size_t i = 0; i < own.size(); ++i) differ |= static_cast<unsigned char>(own[i] ^ key[i]);
  return differ == 0;
}

}  // namespace vostal
