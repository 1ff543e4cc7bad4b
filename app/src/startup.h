// Start-up of the application: the state folder, what was started before, the main
// window's show and hide, and the end of the program.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app.h"
#include "ground/error.h"

namespace vostal {

// The meta key of the sync folder's state.db that says syncing was started.
inline constexpr std::string_view started_meta_key = "started";

// VOSTAL_STATE when set (and not empty), else $XDG_DATA_HOME/com.vostal.sync, else
// ~/.local/share/com.vostal.sync. Fails when none of them can be worked out.
Result<std::filesystem::path> choose_state_folder();

// The name of the one running copy for a state folder on the session bus: the application's
// identifier and a fixed hash of the folder's absolute path, so every start with the same state
// folder finds the copy already running, and another state folder runs a copy of its own.
std::string single_copy_id(const std::filesystem::path& state_folder);

// Creates the folder and every missing parent with mode 0700; folders already there stay as they are.
Result<void> create_state_folder(const std::filesystem::path& folder);

// True when the meta key "started" is in the state folder's state.db. Opens (and so
// creates) the database; false when it cannot be opened or read.
bool read_started(const std::filesystem::path& state_folder);

// config.json's `root`, read afresh; none when config.json cannot be read.
std::optional<std::filesystem::path> sync_folder_path(App& app);

// Shows the main window, unminimized and focused; each failure ignored.
void show_main_window(App& app);

// Whether a tray host shows the tray icon and its menu, so the program can be reached
// with the window hidden. False when the shell has no tray.
bool tray_held(App& app);

// The tray's Quit and the last window's close: tells the worker to stop, then ends the program
// with status 0.
void quit(App& app);

enum class WindowEvent { CloseRequested, Other };
// The window-event rule: a close request hides the window instead, while a tray holds the
// menu; with no tray to come back through, it ends the program as the tray's Quit does.
// True when the shell must prevent the event's default (the close).
bool on_window_event(App& app, WindowEvent event);

// Turns start at login on again when it is on, which writes the registration afresh;
// never turns it on by itself. Errors are ignored.
void renew_start_at_login(App& app);

}  // namespace vostal
