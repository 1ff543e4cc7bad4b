// The test build's hooks: WebDriver automation of the main view, the folder picker's scripted
// answers and the start trace.
#include "test_hooks.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gobject_ptr.h"

namespace vostal::shell {

namespace {

// "0.2.0" as three numbers; parts that are missing or not numbers count as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
  // Each step parses a number at the start of the remaining text, then moves past the next dot.
  // "0.2.0" gives {0,2,0}. "1.x.3" gives {1,0,3}, because the failed parse leaves the position at
  // "x". "1" gives {1,0,0}.
  std::array<guint64, 3> numbers{};
  for (guint64& number : numbers) {
    auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), number);
    if (error != std::errc()) number = 0;
    std::size_t dot = version.find('.', static_cast<std::size_t>(end - version.data()));
    version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
  }
  return numbers;
}

// The data both automation callbacks read: the view each session is handed, and the name and
// version the session reports.
struct AutomationTarget {
  WebKitWebView* view;  // the main view, which lives as long as the program
  std::string name;
  std::array<guint64, 3> version;
};

// Every request for a web view in a session returns the same main view instead of making a new
// one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationTarget*>(data)->view;
}

// Sets the session's reported name and version from the target, then hooks its web-view requests.
// The local info reference is dropped right after it is set.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->name.c_str());
  webkit_application_info_set_version(info, target->version[0], target->version[1], target->version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), target);
}

// A missing or unreadable file gives an empty line, which the picker hook treats as cancel.
std::string first_line_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// The dialog's folder loads asynchronously: accept once the chooser reports the wanted folder,
// or cancel when it does not within five seconds.
struct PendingAnswer {
  GtkDialog* dialog;
  std::string folder;
  // 100 polls at the 50 ms interval set in answer_folder_picker_from make the five seconds.
  int polls_left = 100;
};

// The counter is decremented before the test, so the 100th poll without the folder cancels. Either
// way, the dialog reference taken when polling began is released and the record is deleted.
gboolean finish_answer(gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  GFreePtr<char> chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->dialog)));
  bool ready = chosen && pending->folder == chosen.get();
  if (!ready && --pending->polls_left > 0) return G_SOURCE_CONTINUE;
  gtk_dialog_response(pending->dialog, ready ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  g_object_unref(pending->dialog);
  delete pending;
  return G_SOURCE_REMOVE;
}

const char* start_trace_file() {
  const char* value = std::getenv("VOSTAL_START_TRACE");
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Seconds as a double: tv_sec 12 and tv_nsec 500000000 give 12.5.
double seconds_on(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One line, written whole with O_APPEND so the lines of the page and of the program never mix.
void write_trace_line(double since_boot, std::string_view what) {
  const char* file = start_trace_file();
  if (file == nullptr) return;
  // 32 bytes hold the formatted "%.4f " time. The string is then cut to the length snprintf
  // reports, dropping the unused zero bytes.
  std::string line(32, '\0');
  line.resize(static_cast<std::size_t>(std::snprintf(line.data(), line.size(), "%.4f ", since_boot)));
  // Line breaks inside `what` become spaces, so each moment stays one line of the file.
  for (char c : what) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // Opened and closed for each line: the file is created with mode 0600 on first use, and no
  // handle is kept between moments.
  int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Runs in the page before its own script: watches the status screen's title. The moment is taken
// in the page, as the wall clock; the program turns it into seconds since boot.
constexpr const char* page_trace_script = R"JS((() => {
  const post = (what) => window.webkit.messageHandlers.vostalStartTrace.postMessage([Date.now(), what]);
  const title = () => {
    const screen = document.getElementById('s-status');
    const text = document.getElementById('state-title');
    return screen && !screen.hidden && text ? text.textContent.trim() : '';
  };
  let last = '';
  new MutationObserver(() => {
    const now = title();
    if (now === '' || now === last) return;
    const first = last === '';
    last = now;
    post('status ' + now);
    if (first && document.visibilityState === 'visible') {
      requestAnimationFrame(() => setTimeout(() => post('status painted'), 0));
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
})();)JS";

// The page sends [milliseconds since the epoch, text]. A message of any other shape is dropped.
void on_page_trace(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_array(message)) return;
  auto at = adopt(jsc_value_object_get_property_at_index(message, 0));
  auto what = adopt(jsc_value_object_get_property_at_index(message, 1));
  if (!jsc_value_is_number(at.get()) || !jsc_value_is_string(what.get())) return;
  GFreePtr<char> text(jsc_value_to_string(what.get()));
  const double page_wall = jsc_value_to_double(at.get()) / 1000;
  // The page's moment is moved onto the boot clock by its age. With boot now 100.0, wall now
  // 1000.5 and page wall 1000.2, it happened 0.3 s ago and is written as 99.7.
  const double since_boot = seconds_on(CLOCK_BOOTTIME) - (seconds_on(CLOCK_REALTIME) - page_wall);
  write_trace_line(since_boot, std::string("page: ") + (text ? text.get() : ""));
}

// Only the started, committed and finished steps are written. A redirect or any other load event
// is skipped.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return trace_start("page load started");
    case WEBKIT_LOAD_COMMITTED:
      return trace_start("page load committed");
    case WEBKIT_LOAD_FINISHED:
      return trace_start("page load finished");
    default:
      return;
  }
}

}  // namespace

bool start_trace_requested() { return start_trace_file() != nullptr; }

void trace_start(std::string_view what) {
  if (start_trace_requested()) write_trace_line(seconds_on(CLOCK_BOOTTIME), what);
}

void trace_page_start(WebKitWebView* view, WebKitUserContentManager* manager) {
  // The script goes into the top frame at document start, ahead of the page's own scripts. It
  // posts to the handler registered next under the same name, "vostalStartTrace".
  WebKitUserScript* script = webkit_user_script_new(page_trace_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(manager, "vostalStartTrace");
  g_signal_connect(manager, "script-message-received::vostalStartTrace", G_CALLBACK(&on_page_trace), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

bool automation_requested() {
  const char* value = std::getenv("VOSTAL_AUTOMATION");
  // Only the exact value "1" turns automation on. Values such as "true" or "yes" leave it off.
  return value != nullptr && std::string_view(value) == "1";
}

void allow_automation(WebKitWebContext* context, WebKitWebView* view, const AppIdentity& identity) {
  // Kept for the program's life, like the view it points at.
  auto* target = new AutomationTarget{view, std::string(identity.name), version_numbers(identity.version)};
  // Automation is allowed first, then the handler for each new session is connected, with the
  // target as its data.
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), target);
}

std::optional<std::filesystem::path> folder_answers_file() {
  const char* value = std::getenv("VOSTAL_TEST_FOLDER_ANSWERS");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

void answer_folder_picker_from(GtkFolderPicker& picker, std::filesystem::path answers) {
  picker.set_shown_hook([answers = std::move(answers)](GtkFileChooserDialog* shown) {
    GtkDialog* dialog = GTK_DIALOG(shown);
    // The file is read each time a dialog is shown, so a test can change the answer between
    // dialogs.
    std::string folder = first_line_of(answers);
    // A folder that GTK rejects cancels at once, and no polling is started.
    if (folder.empty() || !gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str())) {
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
      return;
    }
    // The extra reference keeps the dialog alive while the timeout polls. finish_answer releases
    // it.
    g_timeout_add(50, &finish_answer, new PendingAnswer{GTK_DIALOG(g_object_ref(dialog)), std::move(folder)});
  });
}

}  // namespace vostal::shell
