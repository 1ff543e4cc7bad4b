// The AppIndicator tray: its GtkMenu mirrors the application's menu model, the status line
// and title follow, a click reaches the application, and the tray image is written privately.
#include "tray_indicator.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app_context.h"
#include "entry/menu_clicks.h"
#include "glib_main_thread.h"
#include "gui_support.h"
#include "startup.h"
#include "support/recording_ports.h"
#include "support/temp_dir.h"
#include "tray/tray.h"

namespace vostal::shell {
namespace {

// One line of the rendered menu: "label", "label (disabled)", "---", or "label > a | b | c".
std::string describe(GtkWidget* item) {
  // Separators are tested first because they carry no label to read.
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
  std::string line = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  if (!gtk_widget_get_sensitive(item)) line += " (disabled)";
  // Submenu labels follow " >": the first after a space, the rest after " | ". Their sensitivity
  // is not shown.
  if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
    line += " >";
    GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
    for (GList* child = children; child; child = child->next) {
      line += std::string(child == children ? " " : " | ") + gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
    }
    // The list is new and its links must be freed; the widgets it points to are not owned.
    g_list_free(children);
  }
  return line;
}

std::vector<std::string> lines(GtkMenu* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child; child = child->next) out.push_back(describe(GTK_WIDGET(child->data)));
  g_list_free(children);
  return out;
}

// Separators are skipped. With duplicate labels the last match wins, and the answer is null when
// nothing matches.
GtkMenuItem* item_labelled(GtkMenu* menu, const std::string& label) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child; child = child->next) {
    if (GTK_IS_MENU_ITEM(child->data) && !GTK_IS_SEPARATOR_MENU_ITEM(child->data) &&
        label == gtk_menu_item_get_label(GTK_MENU_ITEM(child->data))) {
      found = GTK_MENU_ITEM(child->data);
    }
  }
  g_list_free(children);
  return found;
}

class TrayIndicatorTest : public ::testing::Test {
 protected:
  // GTK is initialized once for the suite, before any test builds a widget; no command-line
  // arguments are passed.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
};

TEST_F(TrayIndicatorTest, TheMenuMirrorsTheModel) {
  // The icon path does not exist and no click handler is given; only the menu's shape is checked.
  TrayIndicator tray("/nonexistent/vostal-tray.png", {});
  // set_tooltip answers false until set_menu has run once.
  EXPECT_FALSE(tray.set_tooltip("vostal: early"));  // no icon before the first menu
  ASSERT_TRUE(tray.set_menu(tray_menu("en", false, false)));
  // The first line is the status line, shown disabled. Here it is still the initial "Starting"
  // text.
  EXPECT_EQ(lines(tray.menu()),
            (std::vector<std::string>{"Starting (disabled)", "---", "Open vostal folder", "Open vostal on the web",
                                      "---", "Sync now", "Pause > For 1 hour | Until tomorrow morning | Until I resume",
                                      "---", "Settings…", "Quit vostal"}));
  EXPECT_STREQ(app_indicator_get_title(tray.indicator()), "vostal");

  ASSERT_TRUE(tray.set_status_text("Up to date"));
  ASSERT_TRUE(tray.set_tooltip("vostal: Up to date"));
  EXPECT_EQ(lines(tray.menu()).front(), "Up to date (disabled)");
  EXPECT_STREQ(app_indicator_get_title(tray.indicator()), "vostal: Up to date");

  // A rebuild replaces the whole menu: paused, with an update, in Korean.
  ASSERT_TRUE(tray.set_menu(tray_menu("ko", true, true)));
  EXPECT_EQ(lines(tray.menu()), (std::vector<std::string>{"시작하는 중 (disabled)", "새 버전 받기…", "---",
                                                          "vostal 폴더 열기", "웹에서 vostal 열기", "---",
                                                          "지금 동기화", "다시 시작", "---", "설정…", "vostal 종료"}));
  // The status text set after a rebuild replaces the new menu's first line.
  ASSERT_TRUE(tray.set_status_text("일시 중지됨"));
  EXPECT_EQ(lines(tray.menu()).front(), "일시 중지됨 (disabled)");
}

TEST_F(TrayIndicatorTest, ClicksReachTheApplicationById) {
  // The app gets a recording window, so the "settings" click shows up in the log as window.show.
  auto log = std::make_shared<vostal::testing::CallLog>();
  auto main_thread = std::make_shared<GlibMainThread>();
  vostal::testing::TempDir state;
  AppPorts ports;
  ports.main_thread = main_thread;
  ports.window = std::make_shared<vostal::testing::RecordingWindow>(log);
  auto app = make_app(state.path(), "en", std::move(ports));
  std::vector<std::string> clicks;
  // The handler records each id, then passes it to the application the way the shell does.
  TrayIndicator tray("/nonexistent/vostal-tray.png", [&](const std::string& id) {
    clicks.push_back(id);
    on_menu_event(*app, id);
  });
  ASSERT_TRUE(tray.set_menu(tray_menu("en", false, false)));

  // Activation calls the handler before returning, so `clicks` is filled without turning the main
  // loop.
  gtk_menu_item_activate(item_labelled(tray.menu(), "Settings…"));
  EXPECT_EQ(clicks, (std::vector<std::string>{"settings"}));
  // Exactly one window.show proves that the click reached the application, not just the handler.
  EXPECT_EQ(log->count("window.show"), 1U);

  // The submenu's items carry their own ids.
  GtkWidget* pause = gtk_menu_item_get_submenu(item_labelled(tray.menu(), "Pause"));
  // Submenu items are activated directly on the submenu widget.
  gtk_menu_item_activate(item_labelled(GTK_MENU(pause), "For 1 hour"));
  EXPECT_EQ(clicks.back(), "pause_hour");
}

TEST_F(TrayIndicatorTest, TheTrayImageIsWrittenIntoAPrivateFolder) {
  vostal::testing::TempDir runtime;
  // Uses the tray image bytes from the built app context, which must not be empty.
  std::string png(build_app_context({}).tray_icon_png);
  ASSERT_FALSE(png.empty());
  auto file = write_tray_image(png, runtime.path());
  // On failure, the error's text is printed with the assertion.
  ASSERT_TRUE(file) << sync_error_text(file.error());
  std::ifstream in(*file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), png);
  // Only permission bits are compared: the folder must be 0700 and the file 0600, owner-only for
  // both.
  struct stat facts {};
  ASSERT_EQ(stat(file->parent_path().c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0700U);
  ASSERT_EQ(stat(file->c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600U);
  // Written again at the next start, over the old one.
  EXPECT_TRUE(write_tray_image(png, runtime.path()));
  // A folder of that name that is no folder is not used.
  vostal::testing::TempDir other;
  // A plain file named com.vostal.sync in the runtime folder takes the place of the image's
  // folder, so the write must fail instead of using it.
  std::ofstream(other.path() / "com.vostal.sync") << "x";
  EXPECT_FALSE(write_tray_image(png, other.path()));
}

}  // namespace
}  // namespace vostal::shell
