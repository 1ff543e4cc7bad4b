// Hooks of the test build (CMake option VOSTAL_TEST_HOOKS) for the end-to-end suite: WebDriver
// automation of the main view and scripted answers of the folder picker. A normal build compiles
// none of this; in the test build each hook is off until its environment variable asks for it.
#pragma once

#ifndef VOSTAL_TEST_HOOKS
#error "test_hooks.h belongs to the test build only"
#endif

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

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

}  // namespace vostal::shell
