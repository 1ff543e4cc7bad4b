// The tray menu as built from the application state, its rebuild, and its clicks.
#include <gtest/gtest.h>

#include "entry/menu_clicks.h"
#include "entry/setup_app.h"
#include "pause/pause.h"
#include "startup.h"
#include "status_display.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "support/stepped_clock.h"
#include "tray/tray.h"
#include "worker.h"

namespace vostal {
namespace {

using testing::AppFixture;

// One row of expected menu labels for one language.
struct MenuTexts {
  const char* lang;
  const char* starting;
  const char* update;
  const char* open;
  const char* web;
  const char* now;
  const char* resume;
  const char* pause_for;
  const char* hour;
  const char* tomorrow;
  const char* always;
  const char* settings;
  const char* quit;
};

const MenuTexts kLanguages[] = {
    {"en", "Starting", "A new version is ready…", "Open vostal folder", "Open vostal on the web", "Sync now", "Resume",
     "Pause", "For 1 hour", "Until tomorrow morning", "Until I resume", "Settings…", "Quit vostal"},
    {"ko", "시작하는 중", "새 버전 받기…", "vostal 폴더 열기", "웹에서 vostal 열기", "지금 동기화", "다시 시작",
     "일시 중지", "1시간 동안", "내일 아침까지", "다시 시작할 때까지", "설정…", "vostal 종료"},
    {"es", "Iniciando", "Hay una versión nueva…", "Abrir la carpeta vostal", "Abrir vostal en la web",
     "Sincronizar ahora", "Reanudar", "Pausar", "Durante 1 hora", "Hasta mañana por la mañana", "Hasta que la reanude",
     "Ajustes…", "Salir de vostal"},
};

// The fixed layout is the status line, then an update item only when a notice is set, then groups
// split by separators. Paused shows a single Resume item with id "pause". Unpaused shows the Pause
// submenu with its three durations.
TrayMenuModel expected_menu(const MenuTexts& t, bool paused, bool update) {
  TrayMenuModel m;
  m.entries.push_back(TrayMenuItem{"status", t.starting, false});
  if (update) m.entries.push_back(TrayMenuItem{"update", t.update, true});
  m.entries.push_back(TrayMenuSeparator{});
  m.entries.push_back(TrayMenuItem{"open", t.open, true});
  m.entries.push_back(TrayMenuItem{"web", t.web, true});
  m.entries.push_back(TrayMenuSeparator{});
  m.entries.push_back(TrayMenuItem{"now", t.now, true});
  if (paused) {
    m.entries.push_back(TrayMenuItem{"pause", t.resume, true});
  } else {
    m.entries.push_back(
        TraySubmenu{t.pause_for,
                    true,
                    {TrayMenuItem{"pause_hour", t.hour, true}, TrayMenuItem{"pause_tomorrow", t.tomorrow, true},
                     TrayMenuItem{"pause_always", t.always, true}}});
  }
  m.entries.push_back(TrayMenuSeparator{});
  m.entries.push_back(TrayMenuItem{"settings", t.settings, true});
  m.entries.push_back(TrayMenuItem{"quit", t.quit, true});
  return m;
}

// Builds the tray on the main thread, where build_tray runs in the app, and hands back its result.
Result<void> build_on_main(AppFixture& fx) {
  Result<void> built;
  fx.shell.main->run([&] { built = build_tray(*fx.app); });
  return built;
}

// The three languages, times paused or not, times update or not, give 12 builds on one fixture.
// Each build must replace the menu exactly.
TEST(Tray, TheMenuFollowsLanguagePauseAndUpdateNotice) {
  AppFixture fx;
  for (const MenuTexts& texts : kLanguages) {
    for (bool paused : {false, true}) {
      for (bool update : {false, true}) {
        fx.app->shared.lang.set(texts.lang);
        fx.app->shared.paused.set(paused);
        // The update value's text never reaches the menu; only whether one is set changes it.
        fx.app->shared.update.set(update ? std::optional<std::string>("2026-12-24T00:00:00Z") : std::nullopt);
        ASSERT_TRUE(build_on_main(fx));
        EXPECT_EQ(fx.shell.tray->menu(), expected_menu(texts, paused, update))
            << texts.lang << " paused=" << paused << " update=" << update;
      }
    }
  }
  // Before any status the tooltip is the icon's own and no status was written.
  EXPECT_EQ(fx.shell.tray->tooltip(), "vostal");
  // The build records "status" as the status item, which status writes then use.
  EXPECT_EQ(fx.app->shared.status_item.get(), std::optional<std::string>("status"));
}

// After the language changes, a rebuild shows the stored held status again in Korean and emits it
// again, giving two identical payloads. The unchanged alert key sends no second notification.
TEST(Tray, ARebuildShowsTheStoredStatusAgainWithoutASecondNotification) {
  AppFixture fx;
  ASSERT_TRUE(build_on_main(fx));
  Status held = new_status(StatusState::Attention, "held");
  held.report.emplace();
  held.report->held = 2;
  apply_status(*fx.app, clone_status(held));
  ASSERT_EQ(fx.shell.notifier->bodies().size(), 1u);

  fx.app->shared.lang.set("ko");
  post_tray_rebuild(*fx.app);
  fx.shell.main->settle();
  EXPECT_EQ(fx.shell.tray->status_text(), "확인이 필요합니다");
  EXPECT_EQ(fx.shell.tray->tooltip(), "vostal: 확인이 필요합니다");
  EXPECT_EQ(fx.shell.events->payloads("status"), (std::vector{write_status_json(held), write_status_json(held)}));
  EXPECT_EQ(fx.shell.notifier->bodies().size(), 1u);
}

// A menu the tray refuses makes build_tray fail with the tray's own message.
TEST(Tray, AFailedBuildIsTheTraysError) {
  AppFixture fx;
  fx.shell.tray->fail_next_menu("no tray here");
  const Result<void> built = build_on_main(fx);
  ASSERT_FALSE(built);
  EXPECT_EQ(sync_error_text(built.error()), "no tray here");
}

// Setup here runs without a worker body. It builds the default English menu and leaves the tooltip
// plain. A tray that refuses its menu makes setup_app fail with that message.
TEST(Tray, TheSetupStepBuildsTheTrayAndFailsWithoutOne) {
  testing::TempDir temp;
  testing::ScopedEnv state("VOSTAL_STATE", (temp / "state").string());
  testing::FakeShell shell;
  Result<std::shared_ptr<App>> app = fail(SyncError::message("not run"));
  shell.main->run([&] { app = setup_app(shell.ports()); });
  ASSERT_TRUE(app);
  EXPECT_EQ(shell.tray->menu(), expected_menu(kLanguages[0], false, false));
  EXPECT_EQ(shell.tray->tooltip(), "vostal");

  testing::FakeShell no_tray;
  no_tray.tray->fail_next_menu("no tray here");
  no_tray.main->run([&] { app = setup_app(no_tray.ports()); });
  ASSERT_FALSE(app);
  EXPECT_EQ(sync_error_text(app.error()), "no tray here");
}

// Without a running worker, "now" makes no logged call at all. With one running, it sends exactly
// one SyncNow.
TEST(TrayClicks, NowOnlyReachesARunningWorker) {
  AppFixture fx;
  fx.set_up();
  fx.sign_in();
  fx.shell.main->run([&] { on_menu_event(*fx.app, "now"); });
  EXPECT_FALSE(worker_running(*fx.app));
  EXPECT_TRUE(fx.shell.log->calls().empty());
  fx.start_worker_now();
  fx.shell.main->run([&] { on_menu_event(*fx.app, "now"); });
  ASSERT_TRUE(fx.worker.wait_for_all_commands(1));
  EXPECT_EQ(fx.worker.commands(), std::vector{WorkerCommand::SyncNow});
}

// Before setup, "open" shows the window and opens nothing. After setup, it opens the sync folder.
TEST(TrayClicks, OpenShowsTheWindowBeforeSetUpAndOpensOnlyAnExistingFolder) {
  AppFixture fx;
  fx.shell.main->run([&] { on_menu_event(*fx.app, "open"); });
  EXPECT_TRUE(fx.shell.window->visible());
  EXPECT_TRUE(fx.shell.urls->opened().empty());

  fx.set_up();
  fx.shell.log->clear();
  fx.shell.main->run([&] { on_menu_event(*fx.app, "open"); });
  EXPECT_EQ(fx.shell.urls->opened(), std::vector{fx.root.string()});

  // A file in the folder's place is never handed to the opener, and no window shows either.
  std::filesystem::remove(fx.root);
  testing::write_file(fx.root, "not a folder");
  fx.shell.log->clear();
  fx.shell.main->run([&] { on_menu_event(*fx.app, "open"); });
  EXPECT_TRUE(fx.shell.log->calls().empty());
}

// "web" and "update" open the site and its download page, in that order, and "settings" shows the
// window once. The other ids, including the case-changed "Quit", the submenu label's id
// "pause_for" and the empty id, change nothing, neither pausing nor exiting.
TEST(TrayClicks, WebUpdateSettingsAndUnknownIds) {
  AppFixture fx;
  for (const char* id : {"web", "update", "settings", "status", "Quit", "pause_for", ""})
    fx.shell.main->run([&] { on_menu_event(*fx.app, id); });
  EXPECT_EQ(fx.shell.urls->opened(),
            (std::vector<std::string>{"https://vostal.example/", "https://vostal.example/download/"}));
  EXPECT_EQ(fx.shell.log->count("window.show"), 1u);
  EXPECT_FALSE(fx.app->shared.paused.get());
  EXPECT_EQ(fx.shell.exit->code(), std::nullopt);
}

// Quit exits with code 0 and sends Stop to a running worker. A fixture with no worker exits with 0
// as well.
TEST(TrayClicks, QuitStopsTheWorkerAndEndsTheApplication) {
  AppFixture fx;
  fx.set_up();
  fx.sign_in();
  fx.start_worker_now();
  fx.shell.main->run([&] { on_menu_event(*fx.app, "quit"); });
  EXPECT_EQ(fx.shell.exit->code(), 0);
  ASSERT_TRUE(fx.worker.wait_for_all_commands(1));
  EXPECT_EQ(fx.worker.commands(), std::vector{WorkerCommand::Stop});

  AppFixture idle;
  idle.shell.main->run([&] { on_menu_event(*idle.app, "quit"); });
  EXPECT_EQ(idle.shell.exit->code(), 0);
}

// The clock stands at 1'800'000'000 seconds, so pause_hour pauses until 1'800'003'600. settle lets
// the rebuild posted to the main thread run before the menu is compared.
TEST(TrayClicks, PauseItemsPauseAndResumeAndTheMenuFollows) {
  auto clock = std::make_shared<testing::SteppedClock>(1'800'000'000);
  AppFixture fx({.clock = clock});
  ASSERT_TRUE(build_on_main(fx));
  const std::int64_t now = 1'800'000'000;
  fx.shell.main->run([&] { on_menu_event(*fx.app, "pause_hour"); });
  fx.shell.main->settle();
  EXPECT_TRUE(fx.app->shared.paused.get());
  EXPECT_EQ(fx.app->shared.pause_until.get(), now + 3600);
  EXPECT_EQ(fx.shell.tray->menu(), expected_menu(kLanguages[0], true, false));

  // pause_always clears the end time. "pause" then resumes, and the Pause submenu comes back.
  fx.shell.main->run([&] { on_menu_event(*fx.app, "pause_always"); });
  EXPECT_EQ(fx.app->shared.pause_until.get(), std::nullopt);
  fx.shell.main->run([&] { on_menu_event(*fx.app, "pause"); });
  fx.shell.main->settle();
  EXPECT_FALSE(fx.app->shared.paused.get());
  EXPECT_EQ(fx.shell.tray->menu(), expected_menu(kLanguages[0], false, false));
}

}  // namespace
}  // namespace vostal
