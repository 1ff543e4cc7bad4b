// The application's ports over the shell: the main window, events to the page, and ending
// the process.
#pragma once

#include <memory>

#include "glib_main_thread.h"
#include "main_window.h"
#include "ports.h"

namespace vostal::shell {

// Show, unminimize, focus and hide of the main window, carried out on the main thread.
class WindowAdapter final : public WindowPort {
 public:
  WindowAdapter(GlibMainThread& main_thread, MainWindow& window) : main_thread_(main_thread), window_(window) {}
  Result<void> show() override;
  Result<void> unminimize() override;
  Result<void> focus() override;
  Result<void> hide() override;

 private:
  GlibMainThread& main_thread_;
  MainWindow& window_;
};

// Events to the page of the main window, from any thread.
class PageEventsAdapter final : public PageEvents {
 public:
  PageEventsAdapter(GlibMainThread& main_thread, MainWindow& window) : main_thread_(main_thread), window_(window) {}
  Result<void> emit(std::string_view event, std::string_view json_payload) override;

 private:
  GlibMainThread& main_thread_;
  MainWindow& window_;
};

// Ends the process at once with the code. Threads may still run (the worker has only been
// sent its stop), so no static destructor may run under them: _exit, after flushing output.
class ProcessExit final : public AppExit {
 public:
  [[noreturn]] void exit(int code) override;
};

}  // namespace vostal::shell
