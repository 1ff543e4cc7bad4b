// vostal: the desktop program. main() wires the shell (window, page bridge, tray,
// notifications, folder picker) to the application and runs GTK's main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <clocale>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "app_context.h"
#include "commands/command_table.h"
#include "desktop_notifier.h"
#include "entry/setup_app.h"
#include "folder_picker.h"
#include "glib_main_thread.h"
#include "linux/system_url_opener.h"
#include "linux/xdg_autostart.h"
#include "main_window.h"
#include "shell_ports.h"
#include "single_copy.h"
#include "startup.h"
#ifdef VOSTAL_TEST_HOOKS
#include "test_hooks.h"
#endif
#include "entry/menu_clicks.h"
#include "tray/tray.h"
#include "tray_indicator.h"

namespace vostal::shell {

// The page as the build embedded it from ui/.
FileTable embedded_page_files();

namespace {

[[noreturn]] void fail_start(std::string_view why) {
  std::cerr << "vostal could not start: " << why << std::endl;
  ProcessExit().exit(1);
}

// Everything the program keeps for its whole life; `app` is there once the setup step ran.
struct Program {
  std::unique_ptr<SingleCopy> single_copy;
  std::shared_ptr<GlibMainThread> main_thread;
  AppContext context;
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<TrayIndicator> tray;
  AppPorts ports;
  std::shared_ptr<App> app;
  // Page calls that came in before the setup step: they run right after it.
  std::vector<MainTask> early_calls;
};

// The web engine watches the system's free memory from a thread of its own, reading /proc every
// few seconds for as long as the program runs (and has the page process measure itself twice a
// minute), only to have the page drop caches when memory runs low. The one small page has none worth
// that; the watch was the largest share of the program's CPU while idle. Set before any thread
// starts; a value already in the environment is kept.
void leave_out_engine_memory_watch() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE); }

// GTK without touching the numbers' locale: texts follow the desktop, parsing stays "C".
void start_gtk(int& argc, char**& argv) {
  gtk_disable_setlocale();
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  if (!gtk_init_check(&argc, &argv)) fail_start("no display could be opened (DISPLAY or WAYLAND_DISPLAY)");
}

// One page call: parsed arguments to the command handler, its reply back to the page.
void run_page_call(App& app, const std::string& command, const std::string& args_json, PageReply reply) {
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) {
    reply.reject("command " + command + ": the arguments are not JSON");
    return;
  }
  auto shared_reply = std::make_shared<PageReply>(std::move(reply));
  Responder responder([shared_reply](CommandReply outcome) {
    if (outcome.ok) {
      shared_reply->answer(std::move(outcome.body));
    } else {
      shared_reply->reject(std::move(outcome.body));
    }
  });
  if (!invoke_handler(app, command, args, std::move(responder))) shared_reply->reject(command_not_found_text(command));
#ifdef VOSTAL_TEST_HOOKS
  // "view" answers at once, inside the handler.
  if (command == "view") trace_start("view answered");
#endif
}

// Asked by a later start: the window comes forward, as the tray's items bring it.
void bring_window_forward(Program& program) {
  if (program.app) {
    show_main_window(*program.app);
  } else if (program.window) {
    program.window->show();
  }
}

// A start while a copy runs for the same state folder brings that copy's window forward and
// ends here with status 0. Without a state folder the setup step reports the failure.
void claim_single_copy(Program& program) {
  auto folder = choose_state_folder();
  if (!folder) return;
  program.single_copy =
      std::make_unique<SingleCopy>(single_copy_id(*folder), [&program] { bring_window_forward(program); });
  if (program.single_copy->role() == CopyRole::Second) ProcessExit().exit(0);
}

void make_window(Program& program) {
  BridgeRules rules{process_command_key(), std::string(program.context.window.label),
                    [](std::string_view name) { return command_table().find(name) != nullptr; }};
  program.window = std::make_unique<MainWindow>(program.context, *program.main_thread, std::move(rules),
                                                [&program](std::string command, std::string args, PageReply reply) {
                                                  if (program.app)
                                                    return run_page_call(*program.app, command, args, std::move(reply));
                                                  auto held = std::make_shared<PageReply>(std::move(reply));
                                                  program.early_calls.push_back([&program, command, args, held] {
                                                    run_page_call(*program.app, command, args, std::move(*held));
                                                  });
                                                });
  program.window->on_close_request([&program] {
    if (program.app) return on_window_event(*program.app, WindowEvent::CloseRequested);
    program.window->hide();
    return true;
  });
}

void make_tray(Program& program) {
  auto image = write_tray_image(program.context.tray_icon_png, g_get_user_runtime_dir());
  if (!image) fail_start("the tray image could not be written: " + sync_error_text(image.error()));
  program.tray = std::make_shared<TrayIndicator>(*image, [&program](const std::string& id) {
    if (program.app) on_menu_event(*program.app, id);
  });
}

void make_ports(Program& program) {
  program.ports.main_thread = program.main_thread;
  program.ports.tray = program.tray;
  program.ports.window = std::make_shared<WindowAdapter>(*program.main_thread, *program.window);
  program.ports.events = std::make_shared<PageEventsAdapter>(*program.main_thread, *program.window);
  program.ports.notifier = std::make_shared<DesktopNotifier>(std::string(program.context.identity.name),
                                                             std::string(program.context.identity.identifier));
  program.ports.login = std::make_shared<XdgStartAtLogin>();
  auto folder_picker = std::make_shared<GtkFolderPicker>(*program.main_thread);
#ifdef VOSTAL_TEST_HOOKS
  if (auto answers = folder_answers_file()) answer_folder_picker_from(*folder_picker, *answers);
#endif
  program.ports.folder_picker = folder_picker;
  program.ports.urls = std::make_shared<SystemUrlOpener>();
  program.ports.exit = std::make_shared<ProcessExit>();
}

// The setup step, once the main loop runs; its failure ends the program.
gboolean run_setup(gpointer data) {
  auto& program = *static_cast<Program*>(data);
  auto app = setup_app(program.ports);
  if (!app) fail_start(sync_error_text(app.error()));
#ifdef VOSTAL_TEST_HOOKS
  trace_start("setup done");
#endif
  program.app = *app;
  for (MainTask& call : program.early_calls) call();
  program.early_calls.clear();
  return G_SOURCE_REMOVE;
}

// A signal to end (the session's logout sends SIGTERM) ends the program as the tray's Quit
// does: the worker is told to stop and the sync folder's mount goes with the program.
gboolean end_on_signal(gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (program.app) quit(*program.app);
  ProcessExit().exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace vostal::shell

int main(int argc, char** argv) {
  using namespace vostal::shell;
#ifdef VOSTAL_TEST_HOOKS
  trace_start("main");
#endif
  leave_out_engine_memory_watch();
  start_gtk(argc, argv);
  // Lives until the process ends with _exit: nothing of it is ever torn down under running threads.
  auto* program = new Program;
  claim_single_copy(*program);
  program->main_thread = std::make_shared<GlibMainThread>();
  program->context = build_app_context({embedded_page_files(), embedded_policy()});
  set_default_window_icons(program->context.window_icons);
  make_window(*program);
#ifdef VOSTAL_TEST_HOOKS
  trace_start("page asked");
#endif
  make_tray(*program);
  make_ports(*program);
  g_idle_add(&run_setup, program);
  g_unix_signal_add(SIGTERM, &end_on_signal, program);
  g_unix_signal_add(SIGINT, &end_on_signal, program);
  gtk_main();
  ProcessExit().exit(0);
}
