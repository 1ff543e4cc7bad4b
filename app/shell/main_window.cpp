// The main window and its web view: settings, the page's scheme and policy, navigation rules.
#include "main_window.h"

#include <string>
#include <vector>

#include "call_check.h"
#include "languages.h"
#include "page_scheme.h"
#include "platform/program_spawn.h"
#ifdef VOSTAL_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace vostal::shell {

namespace {

// The web engine starts its processes itself, with this process's soft limit of open
// descriptors as it is then, raised for files on demand; once started, each gets the limit the
// program was started with, as every program it starts does. The engine starts a web process
// right after it announces it, and its other processes as a load begins.
void give_started_limit_soon() {
  // Deferred to an idle turn of the main loop, so it runs after the signal handler or load call
  // has returned and the engine has started the processes that follow them.
  g_idle_add(
      +[](gpointer) -> gboolean {
        give_started_limit_to_children();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

GObjectPtr<WebKitWebContext> make_web_context(const AppContext& context) {
  // Ephemeral: the page keeps nothing on disk between runs; the application holds its state.
  auto web_context = adopt(webkit_web_context_new_ephemeral());
  // The signal comes before each web process is started, so each new one, including one after a
  // crash, gets the limit handed down.
  g_signal_connect(web_context.get(), "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer) { give_started_limit_soon(); }), nullptr);
  register_page_scheme(web_context.get(), context.page_files, context.policy);
  // With no tag, the engine keeps its own default. The c_str pointers stay valid because
  // `languages` lives to the end of the function, and the list ends with the null the call needs.
  std::vector<std::string> languages = preferred_languages_from_env();
  if (!languages.empty()) {
    std::vector<const char*> list;
    for (const std::string& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context.get(), list.data());
  }
  return web_context;
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
#ifdef VOSTAL_DEVELOPER_EXTRAS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  return settings;
}

// A null URI counts as outside; the check is a plain prefix match on app_page_origin.
bool inside_app(const char* uri) { return uri && std::string_view(uri).starts_with(app_page_origin); }

struct CrashTexts {
  const char* message;
  const char* reload;
};

// In the desktop's first language that the page speaks; the page itself is gone and cannot say it.
CrashTexts crash_texts() {
  // The first language the crash texts know decides: {"fr-FR", "es-ES"} gives Spanish, while
  // {"en-GB", "ko-KR"} stops at English. Unknown tags are skipped.
  for (const std::string& language : preferred_languages_from_env()) {
    if (language.starts_with("ko")) return {"창의 내용이 멈췄습니다.", "다시 불러오기"};
    if (language.starts_with("es")) return {"El contenido de la ventana dejó de funcionar.", "Volver a cargar"};
    if (language.starts_with("en")) break;
  }
  return {"The window's content stopped working.", "Reload"};
}

}  // namespace

MainWindow::MainWindow(const AppContext& context, GlibMainThread& queue, BridgeRules rules, PageCallHandler handler)
    : definition_(context.window), web_context_(make_web_context(context)) {
  auto manager = adopt(webkit_user_content_manager_new());
  auto settings = adopt(make_settings());
  // The string_view fields are copied into strings so GTK and WebKit get null-terminated text; the
  // same holds for the title and the page below.
  std::string policy(context.policy);
#ifdef VOSTAL_TEST_HOOKS
  const gboolean automation = automation_requested();
#else
  constexpr gboolean automation = FALSE;
#endif
  // The web context, content manager, policy and automation flag are construct-only properties of
  // the view, so they are all given here.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       manager.get(), "settings", settings.get(), "default-content-security-policy",
                                       policy.c_str(), "is-controlled-by-automation", automation, nullptr));
#ifdef VOSTAL_TEST_HOOKS
  if (automation) allow_automation(web_context_.get(), view_, context.identity);
  if (start_trace_requested()) trace_page_start(view_, manager.get());
#endif
  // The bridge is made before the first load so that its script and message handler are in place
  // for the first document.
  bridge_ = std::make_unique<PageBridge>(view_, queue, std::move(rules), std::move(handler));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  std::string title(definition_.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_resizable(window_, definition_.resizable);
  gtk_widget_set_size_request(GTK_WIDGET(view_), definition_.content_width, definition_.content_height);
  // The stack holds the view and the crash message side by side; switching the visible child swaps
  // them without taking the view out of the window.
  stack_ = GTK_STACK(gtk_stack_new());
  gtk_stack_add_named(stack_, GTK_WIDGET(view_), "page");
  gtk_stack_add_named(stack_, make_crash_message(), "crashed");
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(stack_));
  // Files dropped on the page would navigate the view to them: the view takes no drops.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  // Returning TRUE keeps WebKit from showing its context menu, so the page gets no native menu at
  // all.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);

  // Only the view and the stack are shown, not the window. The crash box was shown with its
  // children when it was made, so the stack can switch to it at once.
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(stack_));
  gtk_stack_set_visible_child(stack_, GTK_WIDGET(view_));
  // Loading starts even while the window stays hidden, so the page is ready when the window is
  // first shown.
  load_page();
  if (definition_.visible_at_start) show();
}

// Also stores the box and its button in crash_message_ and reload_button_, which
// showing_crash_message and reload_button read.
GtkWidget* MainWindow::make_crash_message() {
  const CrashTexts texts = crash_texts();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(texts.message);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  reload_button_ = GTK_BUTTON(gtk_button_new_with_label(texts.reload));
  gtk_widget_set_halign(GTK_WIDGET(reload_button_), GTK_ALIGN_CENTER);
  g_signal_connect(reload_button_, "clicked", G_CALLBACK(&MainWindow::on_reload_clicked), this);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(reload_button_), FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  crash_message_ = box;
  return box;
}

void MainWindow::load_page() {
  std::string page(definition_.page);
  webkit_web_view_load_uri(view_, page.c_str());
  // Each load may start engine processes, so the limit is handed down again after it.
  give_started_limit_soon();
}

bool MainWindow::showing_crash_message() const { return gtk_stack_get_visible_child(stack_) == crash_message_; }

// The bridge goes first and disconnects from the content manager while the view still exists;
// destroying the window then takes the stack and view with it.
MainWindow::~MainWindow() {
  bridge_.reset();
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool MainWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// TRUE stops GTK's default handling, which destroys the window. The close handler's answer is
// passed on as is, so a handler returning FALSE lets the window be destroyed.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->close_handler_) return window->close_handler_();
  window->hide();
  return TRUE;
}

// Only navigations whose URL starts with the page's origin proceed; outside links and new windows
// are ignored, not opened elsewhere. FALSE for other decision types, such as responses, leaves
// them to WebKit's default.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (inside_app(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // One load by itself after a crash. A page that brings the web process down again would
  // otherwise be loaded for ever; the user is told instead and decides when to try again.
  if (!window->may_reload_after_crash_) {
    gtk_stack_set_visible_child(window->stack_, window->crash_message_);
    return;
  }
  window->may_reload_after_crash_ = false;
  window->load_page();
}

void MainWindow::on_reload_clicked(GtkButton*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Giving the automatic reload back means a crash after this manual load is again reloaded once
  // before the message returns.
  window->may_reload_after_crash_ = true;
  gtk_stack_set_visible_child(window->stack_, GTK_WIDGET(window->view_));
  window->load_page();
}

// Each PNG is decoded on its own, and a failed write or close skips that icon. The loader owns its
// pixbuf, so a reference is taken before the loader is dropped, and the list's references are
// released once GTK has been given the list.
void set_default_window_icons(FileTable icons) {
  GList* list = nullptr;
  for (const EmbeddedFile& icon : icons) {
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon.bytes.data()),
                                           icon.bytes.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
  }
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace vostal::shell
