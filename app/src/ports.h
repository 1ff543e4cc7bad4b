// What the application asks of the desktop shell: small interfaces that the shell
// implements over its toolkit and that tests replace with recording fakes. The tray
// is called on the main thread only; every other port may be called from any thread
// and gets to the main thread by itself where its toolkit needs it. A port that fails says
// why in a SyncError: the facility's own message, or the system's error.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "tray_model.h"

namespace vostal {

using MainTask = std::move_only_function<void()>;

// The shell's main thread, where the tray, the window and menus live.
class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues the task behind every task posted before it; never runs it before returning.
  virtual void post(MainTask task) = 0;
  // Runs the task on the main thread and returns once it has run; inline when the
  // caller is the main thread itself.
  virtual void run_and_wait(MainTask task) = 0;
  virtual bool is_main() const = 0;
};

// The one tray icon "main" and its menu. The application calls it on the main thread only.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Shows the menu, replacing the one before; creates the icon (tooltip "vostal") the first time.
  virtual Result<void> set_menu(const TrayMenuModel& menu) = 0;
  // Rewrites the status line of the menu last shown.
  virtual Result<void> set_status_text(std::string_view text) = 0;
  // Fails when the icon does not exist yet.
  virtual Result<void> set_tooltip(std::string_view text) = 0;
  // Whether the desktop shows the icon with its menu now: a tray host is there to hold it.
  // Where none is, the icon is nowhere to be seen and the window is the only way in.
  virtual bool held_by_host() { return true; }
};

// The main window (label "main"). Each call fails when the window does not exist.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<void> hide() = 0;
};

// Events to the page: a name and a JSON payload, handed over as data.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual Result<void> emit(std::string_view event, std::string_view json_payload) = 0;
};

// Desktop notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
};

// Start at login (the XDG autostart entry).
class StartAtLogin {
 public:
  virtual ~StartAtLogin() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// What a folder is picked for; the dialog's title says it.
enum class FolderPickFor {
  SyncFolder,  // where the vostal folder lives, at set-up
  FolderPair,  // a further folder to sync
  NewPlace,    // where the vostal folder moves to
};

// The system's folder selection dialog (no starting folder).
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Blocks the calling thread (never the main thread) until the user answers: the
  // picked folder, none when cancelled, an error when the pick is not a local path.
  // `lang` is the page's language, or empty while the page follows the desktop's.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(FolderPickFor what, std::string_view lang) = 0;
};

// Opens a web address in the browser or a folder in the file manager; failures stay silent.
class UrlPort {
 public:
  virtual ~UrlPort() = default;
  virtual void open_url(std::string_view text) = 0;
  // The same, for the sign-in, which can tell the user: `failed` is called, on any thread, once
  // the opener is known to have failed. An opener that cannot tell never calls it.
  virtual void open_url_noting_failure(std::string_view text, std::function<void()> /*failed*/) { open_url(text); }
};

// Ends the whole application with an exit code.
class AppExit {
 public:
  virtual ~AppExit() = default;
  virtual void exit(int code) = 0;
};

}  // namespace vostal
