// Hooks of the test build (CMake option VOSTAL_TEST_HOOKS) for the end-to-end suite and the
// benchmarks: WebDriver automation of the main view, scripted answers of the folder picker and
// the moments of the program's start. A normal build compiles
// none of this; in the test build each hook is off until its environment variable asks for it.
#pragma once

#ifndef VOSTAL_TEST_HOOKS
#error "test_hooks.h belongs to the test build only"
#endif

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "app_context.h"
#include "folder_picker.h"

namespace vostal::shell {

// VOSTAL_AUTOMATION=1: the main view is made for WebDriver (WebKitWebDriver starts the program
// with WEBKIT_INSPECTOR_SERVER set and asks its web context for an automation session).
bool automation_requested();

// Lets the context take automation sessions; each session gets the application's name and
// version and is handed `view` (created controlled by automation) when it asks for a web view.
void allow_automation(WebKitWebContext* context, WebKitWebView* view, const AppIdentity& identity);

// VOSTAL_TEST_FOLDER_ANSWERS=<file>: the file the folder picker's answers are read from.
std::optional<std::filesystem::path> folder_answers_file();

// Each dialog the picker shows is answered from the file's first line as it is at that moment:
// a folder path selects that folder, a missing or empty file cancels.
void answer_folder_picker_from(GtkFolderPicker& picker, std::filesystem::path answers);

// VOSTAL_START_TRACE=<file>: the start's moments are appended to the file, a line each:
// "<seconds since boot> <what>", on the clock of /proc/uptime and of a process's start time in
// /proc/<pid>/stat, so that a benchmark can time each step from the process's start.
bool start_trace_requested();

// Notes one moment of the start; nothing when the trace was not asked for.
void trace_start(std::string_view what);

// Notes what the page does at its start: the load's steps, each new status title the status
// screen shows ("status <title>"), and the frame drawn after the first one ("status painted",
// only while the page is visible).
void trace_page_start(WebKitWebView* view, WebKitUserContentManager* manager);

}  // namespace vostal::shell
