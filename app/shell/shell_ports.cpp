// The window, page-event and exit ports.
#include "shell_ports.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "cloud/root_mount.h"

namespace vostal::shell {

Result<void> WindowAdapter::show() {
  main_thread_.run_or_post([&window = window_] { gtk_widget_show(GTK_WIDGET(window.window())); });
  return {};
}

Result<void> WindowAdapter::unminimize() {
  main_thread_.run_or_post([&window = window_] { gtk_window_deiconify(window.window()); });
  return {};
}

Result<void> WindowAdapter::focus() {
  main_thread_.run_or_post([&window = window_] { gtk_window_present(window.window()); });
  return {};
}

Result<void> WindowAdapter::hide() {
  main_thread_.run_or_post([&window = window_] { window.hide(); });
  return {};
}

Result<void> PageEventsAdapter::emit(std::string_view event, std::string_view json_payload) {
  main_thread_.run_or_post([&window = window_, name = std::string(event), payload = std::string(json_payload)] {
    window.emit(name, payload);
  });
  return {};
}

void ProcessExit::exit(int code) {
  // The sync folder's mount goes with the program, or it would stay behind as a dead one.
  cloud::detach_mounts();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace vostal::shell
