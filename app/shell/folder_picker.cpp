// The select-folder dialog and the hand-over of its answer to the waiting task.
#include "folder_picker.h"

#include <future>
#include <memory>

#include "gobject_ptr.h"

namespace vostal::shell {

namespace {

using PickOutcome = std::expected<std::optional<std::filesystem::path>, std::string>;

// The dialog's answer: the chosen local folder, none on cancel or close.
PickOutcome outcome_of(GtkFileChooser* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::filesystem::path>{};
  GFreePtr<char> filename(gtk_file_chooser_get_filename(chooser));
  if (!filename) return std::unexpected<std::string>("the chosen folder is not a local folder");
  return std::optional<std::filesystem::path>(std::filesystem::path(filename.get()));
}

struct OpenDialog {
  std::promise<PickOutcome> answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  open->answer.set_value(outcome_of(GTK_FILE_CHOOSER(dialog), response));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, std::string> GtkFolderPicker::pick_folder() {
  // The dialog needs the main loop, which this call would block.
  if (main_thread_.is_main()) return std::unexpected<std::string>("the folder picker cannot wait on the main thread");
  auto open = std::make_unique<OpenDialog>();
  std::future<PickOutcome> answer = open->answer.get_future();
  main_thread_.post([open = std::move(open), &hook = shown_hook_]() mutable {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(&on_response), open.release());
    gtk_window_present(GTK_WINDOW(dialog));
    if (hook) hook(GTK_FILE_CHOOSER_DIALOG(dialog));
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The main loop dropped the task: the application is ending.
    return std::unexpected<std::string>("the folder picker was closed");
  }
}

}  // namespace vostal::shell
