// The select-folder dialog and the hand-over of its answer to the waiting task.
#include "folder_picker.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "languages.h"
#include "setup/folder_pick.h"

namespace vostal::shell {

namespace {

// The dialog's answer: the chosen local folder, none on cancel or close.
Result<std::optional<std::filesystem::path>> outcome_of(GtkFileChooser* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::filesystem::path>{};
  GFreePtr<char> filename(gtk_file_chooser_get_filename(chooser));
  if (!filename) return fail(SyncError::message("the chosen folder is not a local folder"));
  return std::optional<std::filesystem::path>(std::filesystem::path(filename.get()));
}

struct OpenDialog {
  std::promise<Result<std::optional<std::filesystem::path>>> answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  open->answer.set_value(outcome_of(GTK_FILE_CHOOSER(dialog), response));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The page's language while it follows the desktop: the first two letters of the web view's
// first language.
std::string desktop_page_language() {
  std::vector<std::string> languages = preferred_languages_from_env();
  if (languages.empty()) return "en";
  std::string code = languages.front().substr(0, 2);
  for (char& c : code) c = static_cast<char>(g_ascii_tolower(c));
  return code;
}

GtkWidget* new_dialog(FolderPickFor what, std::string_view lang) {
  const std::string language = lang.empty() ? desktop_page_language() : std::string(lang);
  const FolderPickTexts texts = folder_pick_texts(what, language);
  const std::string title(texts.title);
  const std::string cancel(texts.cancel);
  const std::string select(texts.select);
  return gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, cancel.c_str(),
                                     GTK_RESPONSE_CANCEL, select.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
}

}  // namespace

Result<std::optional<std::filesystem::path>> GtkFolderPicker::pick_folder(FolderPickFor what, std::string_view lang) {
  // The dialog needs the main loop, which this call would block.
  if (main_thread_.is_main()) return fail(SyncError::message("the folder picker cannot wait on the main thread"));
  auto open = std::make_unique<OpenDialog>();
  std::future<Result<std::optional<std::filesystem::path>>> answer = open->answer.get_future();
  main_thread_.post([open = std::move(open), &hook = shown_hook_, what, language = std::string(lang)]() mutable {
    GtkWidget* dialog = new_dialog(what, language);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(&on_response), open.release());
    gtk_window_present(GTK_WINDOW(dialog));
    if (hook) hook(GTK_FILE_CHOOSER_DIALOG(dialog));
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The main loop dropped the task: the application is ending.
    return fail(SyncError::message("the folder picker was closed"));
  }
}

}  // namespace vostal::shell
