// The folder picker: GTK's file chooser in select-folder mode, titled by what it picks and
// worded in the page's language, shown from the main thread while the calling task waits.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "glib_main_thread.h"
#include "ports.h"

namespace vostal::shell {

class GtkFolderPicker final : public FolderPicker {
 public:
  explicit GtkFolderPicker(GlibMainThread& main_thread) : main_thread_(main_thread) {}

  // Blocks the calling task until the user answers; other posted tasks keep running meanwhile.
  // Without a language the dialog speaks the desktop's, as the page does then.
  Result<std::optional<std::filesystem::path>> pick_folder(FolderPickFor what, std::string_view lang) override;

  // Called on the main thread with each dialog once it is shown, so a test can answer it.
  void set_shown_hook(std::function<void(GtkFileChooserDialog*)> hook) { shown_hook_ = std::move(hook); }

 private:
  GlibMainThread& main_thread_;
  std::function<void(GtkFileChooserDialog*)> shown_hook_;
};

}  // namespace vostal::shell
