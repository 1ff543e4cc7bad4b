// The folder picker: a task waits for the dialog's answer while the main thread goes on
// running posted tasks; a chosen folder comes back, a cancel gives none.
#include "folder_picker.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <future>

#include "gui_support.h"
#include "support/temp_dir.h"

namespace vostal::shell {
namespace {

using testing::run_until;
using PickOutcome = std::expected<std::optional<std::filesystem::path>, std::string>;

class FolderPickerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // Starts a pick on a task thread and turns the main loop until the dialog is shown.
  std::future<PickOutcome> start_pick() {
    shown_ = nullptr;
    picker_.set_shown_hook([this](GtkFileChooserDialog* dialog) { shown_ = dialog; });
    auto pick = std::async(std::launch::async, [this] { return picker_.pick_folder(); });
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
  ASSERT_TRUE(outcome) << outcome.error();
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
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->has_value());
  }
}

TEST_F(FolderPickerTest, TheMainThreadIsToldItCannotWait) {
  PickOutcome outcome = picker_.pick_folder();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the folder picker cannot wait on the main thread");
}

}  // namespace
}  // namespace vostal::shell
