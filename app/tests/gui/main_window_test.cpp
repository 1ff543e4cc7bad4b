// The real main window under the application's rules: hidden at start, shown by
// show_main_window, hidden (never destroyed) by a close request, and sized 440 × 620.
#include "main_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "app.h"
#include "app_context.h"
#include "gui_support.h"
#include "shell_ports.h"
#include "startup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vostal::shell {
namespace {

using testing::run_for;
using testing::run_until;

// A tray that a tray host holds: closing the window then only hides it.
class HeldTray final : public TrayPort {
 public:
  Result<void> set_menu(const TrayMenuModel&) override { return {}; }
  Result<void> set_status_text(std::string_view) override { return {}; }
  Result<void> set_tooltip(std::string_view) override { return {}; }
  bool held_by_host() override { return true; }
};

class MainWindowTest : public ::testing::Test {
 protected:
  // GTK must be initialised before any widget exists. Doing it once per suite, before the first
  // SetUp, covers every test and the extra windows that some tests build.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    // One context feeds both the fixture's window and the icon test, which reads its window_icons.
    context_ = build_app_context({test_page_files(), embedded_policy()});
    // The window has to exist before the app, because the WindowAdapter below holds a reference to
    // *window_. Its bridge predicate returns false for every name and its page handler does
    // nothing, so these tests drive the window only through GTK and scripts.
    window_ = std::make_unique<MainWindow>(context_, *main_thread_,
                                           BridgeRules{"key", "main", [](std::string_view) { return false; }},
                                           [](std::string, std::string, PageReply) {});
    AppPorts ports;
    ports.main_thread = main_thread_;
    ports.window = std::make_shared<WindowAdapter>(*main_thread_, *window_);
    ports.tray = std::make_shared<HeldTray>();
    // ports is moved into the app here, so the shared tray and window adapter live on inside app_
    // and not in the local variable.
    app_ = make_app(state_.path(), "en", std::move(ports));
    // The lambda reads app_ only when a close request arrives, so it is connected after make_app
    // has set app_. The handler hands back whatever on_window_event returns for CloseRequested.
    window_->on_close_request([this] { return on_window_event(*app_, WindowEvent::CloseRequested); });
    // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK can
    // cast. The flag pointer is the fixture's own destroyed_, which the close test checks.
    g_signal_connect(window_->window(), "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &destroyed_);
  }

  void TearDown() override { destroyed_ = false; }

  // WebKitWebView is a GtkWidget, so the cast lets the tests ask GTK for its mapping, scale and
  // allocated size.
  GtkWidget* view() const { return GTK_WIDGET(window_->view()); }

  // Members are destroyed in reverse order: app_ first, then window_, which the adapter refers to,
  // then the context and the temporary state folder. The main thread goes last, because both the
  // window and the adapter were given a reference to it.
  std::shared_ptr<GlibMainThread> main_thread_ = std::make_shared<GlibMainThread>();
  vostal::testing::TempDir state_;
  AppContext context_;
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<App> app_;
  bool destroyed_ = false;
};

TEST_F(MainWindowTest, HiddenAtStartShownByShowMainWindowAndSized) {
  // The page has fully loaded and the window is still hidden, so loading alone never shows it.
  ASSERT_TRUE(testing::wait_for_load(window_->view()));
  EXPECT_FALSE(window_->visible());
  EXPECT_FALSE(gtk_window_get_resizable(window_->window()));
  EXPECT_STREQ(gtk_window_get_title(window_->window()), "vostal");

  show_main_window(*app_);
  // The width > 1 check waits past the placeholder size a widget reports before its first real
  // allocation. Checking mapping alone could read that size.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(view()) && gtk_widget_get_allocated_width(view()) > 1; }));
  // The extra 100 ms lets any later reallocation land before the exact sizes are checked.
  run_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(window_->visible());
  // A scale factor of 1 makes the allocated 440 × 620 equal to device pixels, so the expected
  // numbers hold.
  EXPECT_EQ(gtk_widget_get_scale_factor(view()), 1);
  EXPECT_EQ(gtk_widget_get_allocated_width(view()), 440);
  EXPECT_EQ(gtk_widget_get_allocated_height(view()), 620);
}

TEST_F(MainWindowTest, TheDefaultIconsAreTheSevenEmbeddedSizes) {
  set_default_window_icons(context_.window_icons);
  // GTK returns a new list that does not own its pixbufs, so g_list_free at the end frees only the
  // list nodes.
  GList* icons = gtk_window_get_default_icon_list();
  std::vector<int> sizes;
  for (GList* icon = icons; icon; icon = icon->next) {
    auto* pixbuf = GDK_PIXBUF(icon->data);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    sizes.push_back(gdk_pixbuf_get_width(pixbuf));
  }
  g_list_free(icons);
  // The vector comparison checks both the count and the ascending order of the sizes, not just
  // which sizes are present.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST_F(MainWindowTest, ACloseRequestHidesWithoutDestroying) {
  show_main_window(*app_);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->window())); }));
  ASSERT_TRUE(testing::wait_for_load(window_->view()));
  // Storing a value in the live page lets the test tell a page kept across hiding from one that
  // was loaded again.
  testing::run_script(window_->view(), "window.kept = 'state'; return 0;");

  // gtk_window_close raises the same delete request a window manager's close button would, and
  // that request reaches the app through on_close_request.
  gtk_window_close(window_->window());
  ASSERT_TRUE(run_until([&] { return !window_->visible(); }));
  // Waiting a further 100 ms gives a destroy that might follow the hide time to run before
  // destroyed_ is checked.
  run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed_);

  // The same page comes back, with what it held.
  show_main_window(*app_);
  ASSERT_TRUE(run_until([&] { return window_->visible(); }));
  EXPECT_EQ(testing::run_script(window_->view(), "return window.kept"), R"({"ok":"state"})");
}

TEST_F(MainWindowTest, TheWindowPortWorksFromAnyThread) {
  // The thread is joined before the main loop runs again, so show_main_window must return without
  // waiting for the main thread. The window actually shows only when run_until spins the loop.
  std::thread task([&] { show_main_window(*app_); });
  task.join();
  EXPECT_TRUE(run_until([&] { return window_->visible(); }));
  // The port's Result is discarded; only the visible state that follows is checked.
  std::thread hide([&] { (void)app_->ports.window->hide(); });
  hide.join();
  EXPECT_TRUE(run_until([&] { return !window_->visible(); }));
}

TEST_F(MainWindowTest, AWebProcessCrashLoadsThePageAgain) {
  ASSERT_TRUE(testing::wait_for_load(window_->view()));
  testing::run_script(window_->view(), "window.before = 1; return 0;");
  // Killing the web process makes the window reload by itself.
  webkit_web_view_terminate_web_process(window_->view());
  // The page is there again, fresh: its script ran and what the old page held is gone.
  ASSERT_TRUE(run_until([&] {
    return testing::run_script(window_->view(), "return [typeof window.before, window.appJsRan === true]") ==
           R"({"ok":["undefined",true]})";
  }));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "vostal://app/index.html");
}

TEST_F(MainWindowTest, AFurtherCrashSaysSoAndTheButtonLoadsThePageAgain) {
  ASSERT_TRUE(testing::wait_for_load(window_->view()));
  const char* fresh = "return [typeof window.before, window.appJsRan === true]";
  webkit_web_view_terminate_web_process(window_->view());
  // The first crash reloads automatically, so no message is shown yet.
  ASSERT_TRUE(run_until([&] { return testing::run_script(window_->view(), fresh) == R"({"ok":["undefined",true]})"; }));
  EXPECT_FALSE(window_->showing_crash_message());

  // Down again: no further load by itself (a page that keeps crashing would loop), but a message.
  testing::run_script(window_->view(), "window.before = 1; return 0;");
  webkit_web_view_terminate_web_process(window_->view());
  // The timeout is longer here because a second process death can take more time to be reported.
  ASSERT_TRUE(run_until([&] { return window_->showing_crash_message(); }, std::chrono::seconds(10)));
  // Waiting 300 ms confirms that the message stays up and no automatic load replaces it.
  run_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(window_->showing_crash_message());
  EXPECT_STREQ(gtk_button_get_label(window_->reload_button()), "Reload");

  gtk_button_clicked(window_->reload_button());
  // This is checked without spinning the loop: the click clears the message synchronously, before
  // the new page loads.
  EXPECT_FALSE(window_->showing_crash_message());
  ASSERT_TRUE(run_until([&] { return testing::run_script(window_->view(), fresh) == R"({"ok":["undefined",true]})"; }));
  // The user's reload gives back the one load by itself.
  testing::run_script(window_->view(), "window.before = 1; return 0;");
  // A third crash after the user's reload loads the page again by itself, with no message, because
  // the reload restored the one automatic reload.
  webkit_web_view_terminate_web_process(window_->view());
  ASSERT_TRUE(run_until([&] { return testing::run_script(window_->view(), fresh) == R"({"ok":["undefined",true]})"; }));
  EXPECT_FALSE(window_->showing_crash_message());
}

TEST_F(MainWindowTest, ThePageGetsTheDesktopsLanguages) {
  vostal::testing::ScopedEnv language("LANGUAGE", "ko_KR:en");
  // A second window is built while LANGUAGE is set, because the fixture's window was created
  // before the variable changed.
  MainWindow korean(context_, *main_thread_, BridgeRules{"key", "main", [](std::string_view) { return false; }},
                    [](std::string, std::string, PageReply) {});
  ASSERT_TRUE(testing::wait_for_load(korean.view()));
  // Only the first entry of the list, ko_KR, counts, and it is turned into the web form ko-KR.
  EXPECT_EQ(testing::run_script(korean.view(), "return navigator.language"), R"({"ok":"ko-KR"})");
}

// LC_ALL outranks LANG, so the page, and the set-up it sends its language to, starts in Spanish.
TEST_F(MainWindowTest, ThePageGetsTheLanguageOfLcAllOverLang) {
  // LANGUAGE is cleared because it would outrank both LC_ALL and LANG.
  vostal::testing::ScopedEnv language("LANGUAGE", std::nullopt);
  vostal::testing::ScopedEnv all("LC_ALL", "es_ES.UTF-8");
  vostal::testing::ScopedEnv lang("LANG", "en_US.UTF-8");
  MainWindow spanish(context_, *main_thread_, BridgeRules{"key", "main", [](std::string_view) { return false; }},
                     [](std::string, std::string, PageReply) {});
  ASSERT_TRUE(testing::wait_for_load(spanish.view()));
  // The codeset suffix .UTF-8 is dropped and the underscore becomes a hyphen.
  EXPECT_EQ(testing::run_script(spanish.view(), "return navigator.language"), R"({"ok":"es-ES"})");
}

}  // namespace
}  // namespace vostal::shell
