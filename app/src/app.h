// The application handle: the state folder and `Shared`, the shell's ports, and the
// few process-wide things every command and thread of the application reaches.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/session.h"
#include "ground/error.h"
#include "lib/config.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "ports.h"
#include "run/status.h"
#include "shared.h"
#include "sign_in_turns.h"

namespace vostal {

// Every port the application uses. A port left empty is a facility the shell does not
// offer; callers treat it like a port whose every call fails.
struct AppPorts {
  std::shared_ptr<MainThread> main_thread;
  std::shared_ptr<TrayPort> tray;
  std::shared_ptr<WindowPort> window;
  std::shared_ptr<PageEvents> events;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<StartAtLogin> login;
  std::shared_ptr<FolderPicker> folder_picker;
  std::shared_ptr<UrlPort> urls;
  std::shared_ptr<AppExit> exit;
  // Behind the worker's waits and channel and stop_worker's looks; the system clock unless a test says otherwise.
  std::shared_ptr<Clock> clock;
  // Where the set-up tries the chosen folder; the real disk unless a test says otherwise.
  std::shared_ptr<FileSystem> disk;
};

// The sync worker's body: the run loop over the opened sync folder, or a test's stand-in.
using WorkerBody = std::function<void(Session, Sender<WorkerCommand>, Receiver<WorkerCommand>, StatusSink)>;

// The run loop itself, on the given clock (the clock of the channel it is handed).
WorkerBody run_loop_body(std::shared_ptr<Clock> clock);

class App : public std::enable_shared_from_this<App> {
 public:
  // Use make_app: threads keep the application alive through shared_from_this.
  App(std::filesystem::path state_folder, std::string lang, AppPorts ports);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shared shared;
  const AppPorts ports;
  // Held by the application around every read, change and write of config.json, so
  // that a command and a background task never interleave their writes.
  std::mutex config_mutex;
  // The key every command call of the page carries: 16 random bytes, once per process, in hex.
  const std::string command_key;
  // Whether this system supports sync roots (files on demand), as found once for the process.
  // Set before anything runs; read-only afterwards.
  bool sync_roots_supported;
  // What a started worker runs. Set before the first start_worker; read-only afterwards.
  WorkerBody worker_body;
  // The browser sign-in that runs now, ended by the next one.
  SignInTurns sign_in_turns;

  Clock& clock() const { return *ports.clock; }
  FileSystem& disk() const { return *ports.disk; }
  const std::filesystem::path& state_folder() const { return shared.state_folder; }
};

// Makes the application handle. Ports left empty stay empty, except the clock and the disk,
// which default to the system clock and the real disk. Plugs files on demand into the sync side
// (once per process).
std::shared_ptr<App> make_app(std::filesystem::path state_folder, std::string lang, AppPorts ports);

// The per-process command key (the same for every App of the process).
const std::string& process_command_key();
// Compares a key carried by a command call with the process's key in constant time.
bool command_key_matches(const App& app, std::string_view key);
bool command_key_matches(std::string_view own, std::string_view key);

// config.json read under the application's config mutex.
Result<Config> read_settings(App& app);

}  // namespace vostal
