// The main window: a GTK window holding the web view with the page, created hidden; closing it
// only hides it. When the page's web process ends, the page is loaded once more by itself; if it
// ends again, the window says so in plain native widgets, with a button that loads the page anew.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "app_context.h"
#include "glib_main_thread.h"
#include "gobject_ptr.h"
#include "page_bridge.h"

namespace vostal::shell {

class MainWindow {
 public:
  // Builds the window from the context and starts loading its page; nothing is shown.
  MainWindow(const AppContext& context, GlibMainThread& queue, BridgeRules rules, PageCallHandler handler);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Show, deiconify, present: the window comes to the front with the keyboard focus.
  void show();
  void hide();
  bool visible() const;

  // Asked on a close request; true keeps the window (the default hides it and says true).
  void on_close_request(std::function<bool()> handler) { close_handler_ = std::move(handler); }

  void emit(std::string_view event, std::string_view payload_json) { bridge_->emit(event, payload_json); }

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The native message shown in place of the page after a further crash, and its button.
  bool showing_crash_message() const;
  GtkButton* reload_button() const { return reload_button_; }
  const WindowDefinition& definition() const { return definition_; }

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_reload_clicked(GtkButton* button, gpointer self);
  GtkWidget* make_crash_message();
  void load_page();

  WindowDefinition definition_;
  GtkWindow* window_ = nullptr;    // owned by GTK's list of toplevels; destroyed by the destructor
  WebKitWebView* view_ = nullptr;  // owned by the window
  GtkStack* stack_ = nullptr;      // the page or the crash message; owned by the window
  GtkWidget* crash_message_ = nullptr;
  GtkButton* reload_button_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<PageBridge> bridge_;
  std::function<bool()> close_handler_;
  // The one load that follows a crash by itself; given back when the user reloads.
  bool may_reload_after_crash_ = true;
};

// The default icon list of every window, from the embedded PNGs; icons that do not decode are left out.
void set_default_window_icons(FileTable icons);

}  // namespace vostal::shell
