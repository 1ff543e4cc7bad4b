// The page's command handler and the status screen's commands, over recording ports and a
// stand-in worker: argument errors, "view", "start", "answer", "sync_now", "open_download".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commands/command_table.h"
#include "lib/computers.h"
#include "lib/state_db.h"
#include "run/status.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "worker.h"

namespace vostal {
namespace {

using nlohmann::json;
using testing::answered;
using testing::AppFixture;
using testing::rejected;

// Opening and reading failures come back as their own texts. A test that expects std::nullopt (the
// key was never written) or a stored value then fails visibly, instead of taking an error for an
// absent key.
std::optional<std::string> meta(const std::filesystem::path& folder, std::string_view key) {
  auto db = open_state_db(folder);
  if (!db) return "no database";
  auto value = db->meta_get(key);
  if (!value) return "unreadable";
  return *value;
}

// Two pairs with the ids p1 and p2. The answer tests look for their state under state/folders/p1
// and state/folders/p2.
std::vector<Pair> two_pairs(const testing::TempDir& temp) {
  return {Pair{"p1", temp / "one", "One", false}, Pair{"p2", temp / "two", "Two", true}};
}

// One malformed call: the command name, the exact argument object sent, and the exact rejection
// text expected back.
struct BadCall {
  const char* command;
  json args;
  const char* error;
};

// Every case must be rejected with a text naming the key and the command. Afterwards the config,
// the stored answers, the pause flag, the tray and the worker must all be as they were before the
// first case.
TEST(PageCommands, AMalformedArgumentRejectsNamingKeyAndCommandAndChangesNothing) {
  AppFixture fx;
  fx.set_up([&](Config& config) { config.folders = two_pairs(fx.temp); });
  fx.sign_in();
  // With the worker running, any command that leaked out of a rejected call would show up in
  // fx.worker.commands() below.
  fx.start_worker_now();
  // The config file is kept byte for byte, so even a rewrite with equal content would be caught.
  const std::string config_before = testing::read_file(fx.config_file());
  const char* on_flag = "invalid argument on of command pause: expected true or false";
  const char* remove_flag = "invalid argument remove of command answer: expected true or false";
  // Flags accept only true or false: 1.5, -1, "5", 4'294'967'296 (one past the 32-bit range) and
  // an array are all refused. "how" must be text or null even when "on" is valid. A valid "how"
  // alone still lacks "on".
  const BadCall cases[] = {
      {"pause", json::object(), "invalid argument on of command pause: the key is required"},
      {"pause", nullptr, "invalid argument on of command pause: the key is required"},
      {"pause", {{"on", 1.5}}, on_flag},
      {"pause", {{"on", -1}}, on_flag},
      {"pause", {{"on", "5"}}, on_flag},
      {"pause", {{"on", 4'294'967'296ULL}}, on_flag},
      {"pause", {{"on", json::array({"a", 1})}}, on_flag},
      {"pause", {{"on", true}, {"how", 3}}, "invalid argument how of command pause: expected a text or null"},
      {"pause", {{"how", "hour"}}, "invalid argument on of command pause: the key is required"},
      {"answer", json::object(), "invalid argument remove of command answer: the key is required"},
      {"answer", {{"remove", 1.5}}, remove_flag},
      {"answer", {{"remove", -1}}, remove_flag},
      {"answer", {{"remove", "5"}}, remove_flag},
      {"answer", {{"remove", 4'294'967'296ULL}}, remove_flag},
      {"answer", {{"remove", json::array({"x", false})}}, remove_flag},
  };
  // On failure the dumped arguments show which case broke.
  for (const BadCall& c : cases) {
    EXPECT_EQ(fx.call(c.command, c.args), rejected(c.error)) << c.command << " " << c.args.dump();
  }
  // Settling the main thread lets any work queued by a rejected call run before the checks.
  fx.shell.main->settle();
  EXPECT_EQ(testing::read_file(fx.config_file()), config_before);
  // The answer key is missing both in the top state folder and in the first pair's.
  EXPECT_EQ(meta(fx.state, "answer"), std::nullopt);
  EXPECT_EQ(meta(fx.state / "folders" / "p1", "answer"), std::nullopt);
  EXPECT_FALSE(fx.app->shared.paused.get());
  // A pause that went through would rebuild the tray menu, so a count of zero shows none did.
  EXPECT_EQ(fx.shell.log->count("tray.set_menu"), 0u);
  EXPECT_TRUE(fx.worker.commands().empty());
}

// Keys a command does not read are ignored. A name that matches no command byte for byte gets no
// reply at all (nullopt) rather than a rejection.
TEST(PageCommands, ExtraKeysAreIgnoredAndOnlyExactNamesAreHandled) {
  AppFixture fx;
  EXPECT_EQ(fx.call("pause", {{"on", false}, {"how", nullptr}, {"extra", {1, 2}}}), answered("null"));
  EXPECT_EQ(fx.call("open_download", {{"anything", "x"}}), answered("null"));
  // Names no command will ever have: exact bytes only, case and blanks included.
  for (const char* unknown : {"View", "view ", "", "Open_web", "Sign_in", "setup ", "nope", "SETTINGS"}) {
    // nullopt means the handler does not claim the call, so some other handler may take it.
    EXPECT_EQ(fx.call(unknown), std::nullopt) << unknown;
  }
  // The text used when no handler claims a command.
  EXPECT_EQ(command_not_found_text("View"), "command View not found");
}

// Every key of the view before set-up, with its default value.
TEST(PageCommands, ViewBeforeSetUp) {
  AppFixture fx;
  // HOME is pinned so the suggested folder is known: /home/tester/vostal.
  testing::ScopedEnv home("HOME", "/home/tester");
  json expected = {{"configured", false},     {"signed_in", false},
                   {"started", false},        {"folder", ""},
                   {"device", device_name()}, {"lang", "en"},
                   {"paused", false},         {"pause_until", nullptr},
                   {"status", nullptr},       {"suggested", "/home/tester/vostal"},
                   {"update", nullptr},       {"installer", false},
                   {"others", json::array()}};
  auto reply = fx.call("view");
  ASSERT_TRUE(reply && reply->ok);
  // The keys in their fixed order.
  nlohmann::ordered_json ordered;
  // The reply must equal this dump exactly, so the key order and the compact form are checked
  // together.
  for (const char* key : {"configured", "signed_in", "started", "folder", "device", "lang", "paused", "pause_until",
                          "status", "suggested", "update", "installer", "others"})
    ordered[key] = expected[key];
  EXPECT_EQ(reply->body, ordered.dump());

  // Without HOME the password database names the home folder, as everywhere in the program.
  testing::ScopedEnv no_home("HOME", std::nullopt);
  // With HOME unset, the suggested folder is taken from the password database's home folder
  // instead.
  EXPECT_EQ(json::parse(fx.call("view")->body)["suggested"], (testing::password_database_home() / "vostal").string());
}

// Each shared value set below must come back through "view".
TEST(PageCommands, ViewAfterSetUpWithPairsPauseUpdateAndAStoredStatus) {
  AppFixture fx;
  fx.set_up([&](Config& config) { config.folders = two_pairs(fx.temp); });
  fx.sign_in();
  ASSERT_EQ(fx.call("start"), answered("null"));
  // A status carrying a report with a held count and one odd name, plus a wait. All of these are
  // serialized into the view.
  Status status = new_status(StatusState::Attention, "Files were removed \"here\"");
  status.report.emplace();
  status.report->held = 3;
  status.report->odd = {{"a\\b", "This name can't be used in vostal."}};
  status.wait = StatusWait{"hours", std::nullopt, 1, 6};
  // The fixture's status object stays untouched, so it can be serialized again below and compared
  // with the reply.
  fx.app->shared.status.set(clone_status(status));
  fx.app->shared.paused.set(true);
  fx.app->shared.pause_until.set(1'800'000'000);
  fx.app->shared.update.set("2026-12-24T00:00:00Z");

  auto reply = fx.call("view");
  ASSERT_TRUE(reply && reply->ok);
  json view = json::parse(reply->body);
  EXPECT_EQ(view["configured"], true);
  EXPECT_EQ(view["signed_in"], true);
  EXPECT_EQ(view["started"], true);
  EXPECT_EQ(view["folder"], fx.root.string());
  EXPECT_EQ(view["device"], "test-pc");
  EXPECT_EQ(view["paused"], true);
  EXPECT_EQ(view["pause_until"], 1'800'000'000);
  EXPECT_EQ(view["update"], "2026-12-24T00:00:00Z");
  // "others" lists the pairs' folders in config order.
  EXPECT_EQ(view["others"], json::array({(fx.temp / "one").string(), (fx.temp / "two").string()}));
  // The status exactly as the "status" event carries it.
  const std::string status_text = "\"status\":" + write_status_json(status) + ",\"suggested\":";
  // The status must sit between the "status" and "suggested" keys, written byte for byte as
  // write_status_json writes it.
  EXPECT_NE(reply->body.find(status_text), std::string::npos) << reply->body;
}

// "start" stores started=1, turns on start at login, and starts the worker once set-up and sign-in
// are done.
TEST(PageCommands, StartWritesStartedTurnsOnStartAtLoginAndStartsTheWorker) {
  AppFixture fx;
  // Before set-up the key is written all the same, and no worker can start.
  EXPECT_EQ(fx.call("start"), answered("null"));
  // The started key is stored as "1" even before set-up.
  EXPECT_EQ(meta(fx.state, "started"), "1");
  EXPECT_FALSE(worker_running(*fx.app));

  fx.set_up();
  fx.sign_in();
  // The log is cleared so the count below covers only the second "start".
  fx.shell.log->clear();
  EXPECT_EQ(fx.call("start"), answered("null"));
  EXPECT_EQ(fx.shell.log->count("login.enable"), 1u);
  EXPECT_TRUE(worker_running(*fx.app));
}

// A folder named state.db makes the database unopenable. "start" must then reject before it
// touches start at login or the worker.
TEST(PageCommands, StartWithAnUnopenableDatabaseRejectsAndDoesNothingElse) {
  AppFixture fx;
  fx.set_up();
  fx.sign_in();
  std::filesystem::create_directories(fx.state / "state.db");
  auto reply = fx.call("start");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_TRUE(reply->body.starts_with("The app's own notes could not be read or written: ")) << reply->body;
  EXPECT_EQ(fx.shell.log->count("login.enable"), 0u);
  EXPECT_FALSE(worker_running(*fx.app));
}

// remove=false stores "restore" and remove=true stores "remove". Both go to the top state folder
// and to every pair's folder. SyncNow is sent only when a worker runs.
TEST(PageCommands, AnswerWritesEveryFolderAndTellsOnlyARunningWorker) {
  AppFixture fx;
  fx.set_up([&](Config& config) { config.folders = two_pairs(fx.temp); });
  fx.sign_in();
  EXPECT_EQ(fx.call("answer", {{"remove", false}}), answered("null"));
  // Three places: the top state folder, then p1, then p2.
  for (auto folder : {fx.state, fx.state / "folders" / "p1", fx.state / "folders" / "p2"})
    EXPECT_EQ(meta(folder, "answer"), "restore") << folder;
  EXPECT_FALSE(worker_running(*fx.app));

  // Now a worker runs, so the next answer also sends it SyncNow.
  fx.start_worker_now();
  EXPECT_EQ(fx.call("answer", {{"remove", true}}), answered("null"));
  EXPECT_EQ(meta(fx.state / "folders" / "p2", "answer"), "remove");
  ASSERT_TRUE(fx.worker.wait_for_all_commands(1));
  EXPECT_EQ(fx.worker.commands(), std::vector{WorkerCommand::SyncNow});
}

// p2's database cannot be opened, so the call rejects. The top folder and p1, written earlier,
// keep "restore".
TEST(PageCommands, AnswerStopsAtTheFirstFolderItCannotWrite) {
  AppFixture fx;
  fx.set_up([&](Config& config) { config.folders = two_pairs(fx.temp); });
  fx.sign_in();
  fx.start_worker_now();
  std::filesystem::create_directories(fx.state / "folders" / "p2" / "state.db");
  auto reply = fx.call("answer", {{"remove", false}});
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_TRUE(reply->body.starts_with("The app's own notes could not be read or written: ")) << reply->body;
  EXPECT_EQ(meta(fx.state, "answer"), "restore");
  EXPECT_EQ(meta(fx.state / "folders" / "p1", "answer"), "restore");
  // Stop goes behind anything sent before it: the worker saw nothing but Stop.
  send_worker_command(*fx.app, WorkerCommand::Stop);
  // Exactly one command arrived, and it is Stop, so the failed answer queued no SyncNow.
  ASSERT_TRUE(fx.worker.wait_for_all_commands(1));
  EXPECT_EQ(fx.worker.commands(), std::vector{WorkerCommand::Stop});
}

// Without a config the call rejects with the set-up hint and writes no answer.
TEST(PageCommands, AnswerBeforeSetUpIsTheConfigError) {
  AppFixture fx;
  EXPECT_EQ(fx.call("answer", {{"remove", true}}),
            rejected("This app is not set up yet. Run: vostal-sync setup --folder <path>"));
  EXPECT_EQ(meta(fx.state, "answer"), std::nullopt);
}

// The first sync_now starts the worker and sends SyncNow. The second finds it running and only
// sends again, so two SyncNow arrive.
TEST(PageCommands, SyncNowStartsAWorkerWhenNoneRunsThenSendsSyncNow) {
  AppFixture fx;
  fx.set_up();
  fx.sign_in();
  EXPECT_EQ(fx.call("sync_now"), answered("null"));
  EXPECT_TRUE(worker_running(*fx.app));
  EXPECT_EQ(fx.call("sync_now"), answered("null"));
  ASSERT_TRUE(fx.worker.wait_for_all_commands(2));
  EXPECT_EQ(fx.worker.commands(), (std::vector{WorkerCommand::SyncNow, WorkerCommand::SyncNow}));
}

// The download page is handed to the URL opener port, and only once.
TEST(PageCommands, OpenDownloadOpensTheServicesOwnDownloadPage) {
  AppFixture fx;
  fx.set_up();
  EXPECT_EQ(fx.call("open_download"), answered("null"));
  EXPECT_EQ(fx.shell.urls->opened(), std::vector<std::string>{"https://vostal.example/download/"});
}

}  // namespace
}  // namespace vostal
