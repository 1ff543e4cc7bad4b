// The status display: tray writes, alerts and their notifications, the page's "status"
// event, the text table and the JSON forms.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>

#include "ground/error.h"
#include "status_display.h"
#include "support/app_fixture.h"

namespace vostal {
namespace {

using testing::AppTest;

// Wraps new_status so the tests can omit the note.
Status status_of(StatusState state, std::string note = "") { return new_status(state, note); }

// Builds an Attention status whose report carries the given held, held_in and full values.
// problems adds one unreadable-file entry.
Status attention_with(std::uint64_t held, std::uint64_t held_in, bool full, bool problems = false) {
  Status status = new_status(StatusState::Attention, "Needs a look");
  Report report;
  report.held = held;
  report.held_in = held_in;
  report.full = full;
  if (problems) report.problems = {{"a.txt", "This file can't be read."}};
  status.report = report;
  return status;
}

std::string en(std::string_view key) { return std::string(tr("en", key)); }

// Shared by every test here. They are always cloned before being applied.
const Status held = attention_with(3, 0, false);
const Status full_only = attention_with(0, 0, true);
const Status files = attention_with(0, 0, false, true);
const Status stopped = status_of(StatusState::Attention, "Syncing has stopped.");
const Status looking = status_of(StatusState::Syncing, "Looking for changes");
const Status up = status_of(StatusState::UpToDate, "Up to date");

class StatusDisplay : public AppTest {
 protected:
  // The menu is built on the main thread and status_item is set to "status", so tray status-line
  // writes are enabled. Clearing the log leaves only each test's own calls to count.
  void SetUp() override {
    AppTest::SetUp();
    // A tray as the tray's build leaves it: a menu with its status line.
    shell.main->run([&] { ASSERT_TRUE(shell.tray->set_menu(TrayMenuModel{})); });
    app->shared.status_item.set("status");
    shell.log->clear();
  }

  // apply_status is handed a clone of each status so the shared constants stay as they are.
  void apply_all(const std::vector<Status>& statuses) {
    for (const Status& status : statuses) apply_status(*app, clone_status(status));
  }
};

// key_after is the alert key stored once all statuses are applied, where "" means none.
struct AlertCase {
  const char* what;
  std::vector<Status> statuses;
  std::vector<std::string> notified;  // bodies, in order
  std::string key_after;
};

// The rules these cases trace: a notification is sent only when the alert key changes to a new
// non-empty key. Offline, Paused, Waiting and Syncing keep the old key, so held after them
// notifies nothing. UpToDate clears it, so held after it notifies again. held_in 2 with full
// yields a_held, so held ranks above full.
TEST_F(StatusDisplay, AlertsNotifyOnlyWhenANewKeyArises) {
  const std::vector<AlertCase> cases = {
      {"same held twice", {held, held}, {"Files were removed. vostal is waiting for your answer."}, "a_held"},
      {"offline between", {held, status_of(StatusState::Offline), held}, {en("a_held")}, "a_held"},
      {"paused and waiting between",
       {held, status_of(StatusState::Paused), status_of(StatusState::Waiting), held},
       {en("a_held")},
       "a_held"},
      {"up to date between", {held, up, held}, {en("a_held"), en("a_held")}, "a_held"},
      {"held then full", {held, full_only}, {en("a_held"), "Your vostal is full. Some files were not sent."}, "full"},
      {"held_in with full is held", {attention_with(0, 2, true)}, {en("a_held")}, "a_held"},
      {"problems", {files}, {"Some files can't be synced. Open vostal to see which."}, "a_files"},
      {"no report", {stopped}, {"Syncing has stopped. Open vostal to see why."}, "a_stop"},
      {"signed out", {status_of(StatusState::SignedOut)}, {en("a_out")}, "a_out"},
      // A lasting problem: every pass starts with "Looking for changes" and its progress.
      {"lasting problem across passes",
       {files, looking, status_of(StatusState::Syncing, "Fetching a.txt"), files, looking, files},
       {en("a_files")},
       "a_files"},
      {"up to date clears", {files, up}, {en("a_files")}, ""},
  };
  for (const AlertCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The alert key and the log are reset so one case's key does not suppress the next case's
    // notification.
    app->shared.alert.set("");
    shell.log->clear();
    apply_all(c.statuses);
    EXPECT_EQ(shell.notifier->bodies(), c.notified);
    EXPECT_EQ(app->shared.alert.get(), c.key_after);
    // Every applied status emits one status event, whether or not it notified.
    EXPECT_EQ(shell.events->payloads("status").size(), c.statuses.size());
  }
}

// The notification's title is "vostal" and its body is taken from the language current at apply
// time.
TEST_F(StatusDisplay, NotificationsHaveTheTitleAndTheCurrentLanguage) {
  app->shared.lang.set("es");
  apply_status(*app, clone_status(held));
  const auto calls = shell.log->calls_of("notify");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "vostal");
  EXPECT_EQ(calls[0].second, "Se quitaron archivos. vostal espera tu respuesta.");
}

// With alerts off, the key is still stored. After alerts are turned on, the same SignedOut is not
// a new key and stays silent.
TEST_F(StatusDisplay, AlertsOffRecordTheKeyWithoutNotifying) {
  set_up([](Config& config) { config.alerts = false; });
  apply_status(*app, status_of(StatusState::SignedOut));
  EXPECT_TRUE(shell.notifier->bodies().empty());
  EXPECT_EQ(app->shared.alert.get(), "a_out");
  // Turned on later, the same SignedOut raises nothing.
  set_up();
  apply_status(*app, status_of(StatusState::SignedOut));
  EXPECT_TRUE(shell.notifier->bodies().empty());
}

// A config that can't be parsed leaves alerts on, so held notifies once.
TEST_F(StatusDisplay, UnreadableConfigCountsAsAlertsOn) {
  testing::write_file(state / "config.json", "{ not json");
  apply_status(*app, clone_status(held));
  EXPECT_EQ(shell.notifier->bodies().size(), 1u);
}

// Three Syncing statuses share one tray label, so the status text and tooltip are written once, on
// the main thread. Every status is still emitted, and the stored status is the last one.
TEST_F(StatusDisplay, ARunOfProgressStatusesRelabelsTheTrayOnce) {
  apply_all(
      {looking, status_of(StatusState::Syncing, "Fetching a.txt"), status_of(StatusState::Syncing, "Sending b.txt")});
  const auto texts = shell.log->calls_of("tray.set_status_text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].first, "Syncing\u2026");
  EXPECT_TRUE(texts[0].on_main);
  EXPECT_EQ(shell.log->calls_of("tray.set_tooltip").size(), 1u);
  EXPECT_EQ(shell.tray->tooltip(), "vostal: Syncing\u2026");
  EXPECT_EQ(shell.events->payloads("status").size(), 3u);
  EXPECT_EQ(app->shared.status.get()->note, "Sending b.txt");
}

// UpToDate twice writes the tray once but stores the new note. looking then up changes state
// twice, taking the write count from 1 to 3.
TEST_F(StatusDisplay, SameStateAgainLeavesTheTrayButStoresAndEmits) {
  apply_all({up, status_of(StatusState::UpToDate, "Checked again")});
  EXPECT_EQ(shell.log->count("tray.set_status_text"), 1u);
  EXPECT_EQ(shell.events->payloads("status").size(), 2u);
  EXPECT_EQ(app->shared.status.get()->note, "Checked again");
  apply_all({looking, up});
  EXPECT_EQ(shell.log->count("tray.set_status_text"), 3u);
}

// The tray label and tooltip come from the state in the current language, not from the status
// note.
TEST_F(StatusDisplay, KoreanOfflineInTheTrayAndTooltip) {
  app->shared.lang.set("ko");
  apply_status(*app, status_of(StatusState::Offline, "No connection to vostal (timeout)."));
  EXPECT_EQ(shell.tray->status_text(), "연결 없음");
  EXPECT_EQ(shell.tray->tooltip(), "vostal: 연결 없음");
}

// Without a status item, no tray write happens, but the label text is still kept in tray_text and
// the event is emitted.
TEST_F(StatusDisplay, WithoutStatusLineTheTextIsStillRecorded) {
  app->shared.status_item.set(std::nullopt);
  apply_status(*app, clone_status(up));
  EXPECT_EQ(shell.log->count("tray.set_status_text"), 0u);
  EXPECT_EQ(app->shared.tray_text.get(), "Up to date");
  EXPECT_EQ(shell.events->payloads("status").size(), 1u);
}

// The payload's field order and its null report and wait are exact.
TEST_F(StatusDisplay, SignedOutExampleIsWrittenByteForByte) {
  apply_status(*app, new_status(StatusState::SignedOut, sync_error_text(SyncError::signed_out())));
  EXPECT_EQ(shell.events->payloads("status"),
            std::vector<std::string>{R"({"state":"SignedOut","note":"This computer is signed out of vostal. )"
                                     R"(Sign in again.","report":null,"wait":null})"});
}

// The worker thread's status is also written to the tray on the main thread, as on_main shows for
// both calls.
TEST_F(StatusDisplay, FromTheMainThreadAndFromAWorkerThreadAlike) {
  shell.main->run([&] { apply_status(*app, clone_status(looking)); });
  std::thread worker_thread([&] { apply_status(*app, clone_status(up)); });
  worker_thread.join();
  const auto texts = shell.log->calls_of("tray.set_status_text");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].on_main);
  EXPECT_TRUE(texts[1].on_main);
  EXPECT_EQ(shell.tray->status_text(), "Up to date");
}

// An unknown language, including "KO" in capitals, falls back to English. An unknown key,
// including a key in the wrong case, gives "".
TEST(TrayTexts, LanguagesAndKeys) {
  EXPECT_EQ(tr("en", "up"), "Up to date");
  EXPECT_EQ(tr("ko", "offline"), "연결 없음");
  EXPECT_EQ(tr("es", "pause_tomorrow"), "Hasta mañana por la mañana");
  EXPECT_EQ(tr("fr", "syncing"), "Syncing\u2026");
  EXPECT_EQ(tr("KO", "offline"), "No connection");
  EXPECT_EQ(tr("es", "nope"), "");
  EXPECT_EQ(tr("en", "Up"), "");
  EXPECT_EQ(tr("en", "a_out"), sync_error_text(SyncError::signed_out()));
}

// Each key needs non-empty English, Korean and Spanish texts. The Korean must differ from the
// English, so no Korean entry is a copied English one.
TEST(TrayTexts, EveryKeyHasThreeTexts) {
  const char* keys[] = {"up",       "web",       "now",       "tray_open",  "quit",         "pause",
                        "a_out",    "resume",    "paused",    "update",     "a_held",       "full",
                        "a_stop",   "syncing",   "offline",   "wait",       "a_files",      "tray_settings",
                        "starting", "attention", "signedout", "pause_hour", "pause_always", "pause_tomorrow"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(tr("en", key).empty());
    EXPECT_FALSE(tr("ko", key).empty());
    EXPECT_FALSE(tr("es", key).empty());
    EXPECT_NE(tr("ko", key), tr("en", key));
  }
}

// The tray and the page read one catalog: a text kept under two keys would drift apart, and a key
// with two meanings would show one of them in the wrong place.
TEST(TrayTexts, OneEntryForEachText) {
  // A key seen twice, or two keys with the same three texts, fails the insert.
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> texts;
  std::set<std::string_view> keys;
  for (const CatalogText& entry : text_catalog()) {
    SCOPED_TRACE(entry.key);
    EXPECT_TRUE(keys.insert(entry.key).second);
    EXPECT_TRUE(texts.insert({entry.en, entry.ko, entry.es}).second);
  }
  // Similar texts are kept under separate keys: the Waiting state's text differs from "waiting",
  // and "tray_settings" adds an ellipsis that "settings" lacks.
  EXPECT_EQ(tr("en", state_text_key(StatusState::Waiting)), "Waiting");
  EXPECT_EQ(tr("en", "waiting"), "Waiting for your yes in the browser\u2026");
  EXPECT_EQ(tr("en", "tray_settings"), "Settings\u2026");
  EXPECT_EQ(tr("en", "settings"), "Settings");
}

// Invalid UTF-8 in the note comes out as U+FFFD, the bytes EF BF BD. The report's empty problems
// list is still written.
TEST(StatusJsonForms, InvalidUtf8IsReplacedNotThrown) {
  Status status = new_status(StatusState::Attention, std::string("bad \xff name"));
  Report report;
  report.odd = {{std::string("x\xc3"), "This name can't be used in vostal."}};
  status.report = report;
  std::string json;
  EXPECT_NO_THROW(json = write_status_json(status));
  EXPECT_NE(json.find("bad \xef\xbf\xbd name"), std::string::npos);
  EXPECT_NE(json.find(R"("problems":[])"), std::string::npos);
}

// Empty rules write empty arrays and 0. The largest 64-bit max_mb is written in full, and the bad
// name byte becomes U+FFFD.
TEST(StatusJsonForms, RulesObject) {
  EXPECT_EQ(write_rules_json(Rules{}), R"({"types":[],"names":[],"max_mb":0})");
  Rules rules{{"tmp", "iso"}, {"node_modules", std::string("bad\xff")}, 18446744073709551615u};
  EXPECT_EQ(write_rules_json(rules),
            "{\"types\":[\"tmp\",\"iso\"],\"names\":[\"node_modules\",\"bad\xef\xbf\xbd\"],"
            "\"max_mb\":18446744073709551615}");
}

}  // namespace
}  // namespace vostal
