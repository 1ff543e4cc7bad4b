// The folder picker: a task waits for the dialog's answer while the main thread goes on
// running posted tasks; a chosen folder comes back, a cancel gives none. The dialog says what
// it picks, and its buttons speak the page's language.
#include "folder_picker.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

#include "gui_support.h"
#include "support/temp_dir.h"

namespace vostal::shell {
namespace {

using testing::run_until;
using PickOutcome = Result<std::optional<std::filesystem::path>>;

class FolderPickerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // Starts a pick on a task thread and turns the main loop until the dialog is shown.
  std::future<PickOutcome> start_pick(FolderPickFor what = FolderPickFor::SyncFolder, std::string lang = "en") {
    shown_ = nullptr;
    picker_.set_shown_hook([this](GtkFileChooserDialog* dialog) { shown_ = dialog; });
    auto pick = std::async(std::launch::async, [this, what, lang] { return picker_.pick_folder(what, lang); });
    EXPECT_TRUE(run_until([&] { return shown_ != nullptr; }));
    return pick;
  }

  PickOutcome finish(std::future<PickOutcome>& pick) {
    EXPECT_TRUE(run_until([&] { return pick.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return pick.get();
  }

  GlibMainThread main_thread_;
  GtkFolderPicker picker_{main_thread_};
  GtkFileChooserDialog* shown_ = nullptr;
};

TEST_F(FolderPickerTest, AnswersTheChosenFolderWhilePostedTasksKeepRunning) {
  vostal::testing::TempDir folder;
  auto pick = start_pick();
  ASSERT_NE(shown_, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(shown_)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);

  // The dialog is open and the task waits: other work still reaches the main thread.
  std::atomic<bool> ran{false};
  std::thread poster([&] { main_thread_.post([&] { ran = true; }); });
  poster.join();
  EXPECT_TRUE(run_until([&] { return ran.load(); }));
  EXPECT_NE(pick.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(shown_), folder.path().c_str()));
  testing::run_for(std::chrono::milliseconds(200));
  gtk_dialog_response(GTK_DIALOG(shown_), GTK_RESPONSE_ACCEPT);
  PickOutcome outcome = finish(pick);
  ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, folder.path());
}

TEST_F(FolderPickerTest, CancelAndCloseAnswerNone) {
  for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    SCOPED_TRACE(response);
    auto pick = start_pick();
    ASSERT_NE(shown_, nullptr);
    gtk_dialog_response(GTK_DIALOG(shown_), response);
    PickOutcome outcome = finish(pick);
    ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
    EXPECT_FALSE(outcome->has_value());
  }
}

// The dialog's title and the labels of its two buttons.
struct Shown {
  std::string title;
  std::string cancel;
  std::string select;
  bool operator==(const Shown&) const = default;
};

Shown shown_texts(GtkFileChooserDialog* dialog) {
  auto label = [dialog](gint response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return std::string(button ? gtk_button_get_label(GTK_BUTTON(button)) : "(none)");
  };
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  return {title ? title : "(none)", label(GTK_RESPONSE_CANCEL), label(GTK_RESPONSE_ACCEPT)};
}

TEST_F(FolderPickerTest, TheTitleSaysWhatIsPickedAndTheButtonsSpeakThePagesLanguage) {
  struct Case {
    FolderPickFor what;
    const char* lang;
    const char* desktop;  // LANGUAGE while the pick runs
    Shown shown;
  } cases[] = {
      {FolderPickFor::SyncFolder, "en", "ko_KR", {"Choose the vostal folder", "_Cancel", "_Select"}},
      {FolderPickFor::FolderPair, "ko", "es_ES", {"동기화할 폴더 선택", "취소(_C)", "선택(_S)"}},
      {FolderPickFor::NewPlace, "es", "", {"Elige adónde mover la carpeta vostal", "_Cancelar", "_Seleccionar"}},
      {FolderPickFor::FolderPair, "fr", "es_ES", {"Choose a folder to sync", "_Cancel", "_Select"}},
      // Before set-up the page follows the desktop's language, and so does the dialog.
      {FolderPickFor::SyncFolder, "", "ko_KR:en_US", {"vostal 폴더 선택", "취소(_C)", "선택(_S)"}},
      {FolderPickFor::SyncFolder, "", "ES", {"Elige la carpeta vostal", "_Cancelar", "_Seleccionar"}},
      {FolderPickFor::SyncFolder, "", "de_DE", {"Choose the vostal folder", "_Cancel", "_Select"}},
  };
  const char* kept = std::getenv("LANGUAGE");
  const std::string before = kept ? kept : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " / " + c.desktop);
    setenv("LANGUAGE", c.desktop, 1);
    auto pick = start_pick(c.what, c.lang);
    ASSERT_NE(shown_, nullptr);
    EXPECT_EQ(shown_texts(shown_), c.shown);
    gtk_dialog_response(GTK_DIALOG(shown_), GTK_RESPONSE_CANCEL);
    PickOutcome outcome = finish(pick);
    ASSERT_TRUE(outcome) << sync_error_text(outcome.error());
  }
  setenv("LANGUAGE", before.c_str(), 1);
}

TEST_F(FolderPickerTest, TheMainThreadIsToldItCannotWait) {
  PickOutcome outcome = picker_.pick_folder(FolderPickFor::SyncFolder, "en");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(sync_error_text(outcome.error()), "the folder picker cannot wait on the main thread");
}

}  // namespace
}  // namespace vostal::shell
