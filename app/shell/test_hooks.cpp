// The test build's hooks: WebDriver automation of the main view and the folder picker's scripted answers.
#include "test_hooks.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gobject_ptr.h"

namespace vostal::shell {

namespace {

// "0.2.0" as three numbers; parts that are missing or not numbers count as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
  std::array<guint64, 3> numbers{};
  for (guint64& number : numbers) {
    auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), number);
    if (error != std::errc()) number = 0;
    std::size_t dot = version.find('.', static_cast<std::size_t>(end - version.data()));
    version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
  }
  return numbers;
}

struct AutomationTarget {
  WebKitWebView* view;  // the main view, which lives as long as the program
  std::string name;
  std::array<guint64, 3> version;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationTarget*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->name.c_str());
  webkit_application_info_set_version(info, target->version[0], target->version[1], target->version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), target);
}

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
  int polls_left = 100;
};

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

}  // namespace

bool automation_requested() {
  const char* value = std::getenv("VOSTAL_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

void allow_automation(WebKitWebContext* context, WebKitWebView* view, const AppIdentity& identity) {
  // Kept for the program's life, like the view it points at.
  auto* target = new AutomationTarget{view, std::string(identity.name), version_numbers(identity.version)};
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
    std::string folder = first_line_of(answers);
    if (folder.empty() || !gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str())) {
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
      return;
    }
    g_timeout_add(50, &finish_answer, new PendingAnswer{GTK_DIALOG(g_object_ref(dialog)), std::move(folder)});
  });
}

}  // namespace vostal::shell
