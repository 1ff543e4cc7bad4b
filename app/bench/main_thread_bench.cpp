// The page's commands that run on the shell's main thread, each timed through the command
// handler over a state folder with a big drive: 10,000 and 1,000,000 drive rows, 1,000 skip
// entries and 20 pairs. Every inline command is listed; those that set the program up or
// change the folder pairs are listed as such, untimed. Programs and pages are opened, and
// start at login switched, through the shell's recording fakes.
// Usage: main_thread_bench [rounds]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app.h"
#include "commands/command_table.h"
#include "lib/state_db.h"
#include "processes.h"
#include "rounds.h"
#include "support/app_fixture.h"
#include "support/recording_ports.h"
#include "support/temp_dir.h"

namespace {

using namespace vostal;
using nlohmann::json;

constexpr int kSkipEntries = 1000;
constexpr int kPairs = 20;

// On a busy machine a call waits for a processor as long as it runs: the time this thread
// spent on one beside the time that passed.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct CallTimes {
  bench::Spread wall_ms;
  bench::Spread cpu_ms;
  CommandReply reply;

  std::string text() const { return wall_ms.text("%.2f") + " ms (on the processor " + cpu_ms.text("%.2f") + " ms)"; }
};

CallTimes time_calls(App& app, const std::string& name, const json& args, int rounds) {
  CallTimes times;
  for (int round = 0; round < rounds; ++round) {
    const double cpu_start = thread_seconds();
    times.wall_ms.add(
        bench::seconds_of([&] {
          times.reply = vostal::testing::call_command(app, name, args).value_or(CommandReply{false, "unhandled"});
        }) *
        1e3);
    times.cpu_ms.add((thread_seconds() - cpu_start) * 1e3);
  }
  return times;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "main_thread_bench: %s\n", why.c_str());
  std::exit(1);
}

// The drive's rows: files 50 to a folder, folders 100 to a top folder.
void fill_drive(const std::filesystem::path& state, int files) {
  auto db = open_state_db(state);
  if (!db) die("state.db: " + db.error().text);
  std::vector<RemoteEntry> rows;
  rows.reserve(files);
  for (int i = 0; i < files; ++i) {
    rows.push_back({"f" + std::to_string(i),
                    "top " + std::to_string(i / 5000) + "/folder " + std::to_string(i / 50) + "/file " +
                        std::to_string(i) + ".txt",
                    static_cast<std::uint64_t>(1000 + i % 7919), 1'700'000'000.0, std::nullopt});
  }
  if (auto r = db->remote_replace_all(rows); !r) die("rows: " + r.error().text);
  for (int i = 0; i < files / 5000 + 1; ++i) {
    if (auto r = db->dirs_add("top " + std::to_string(i)); !r) die("dirs: " + r.error().text);
  }
}

// What the sync worker does after a pass that wrote the listing.
void keep_sums(const std::filesystem::path& state) {
  auto db = open_state_db(state);
  if (!db) die("state.db: " + db.error().text);
  if (auto r = db->keep_folder_sums(); !r) die("folder sums: " + r.error().text);
}

// "settings" while a pass writes the listing: each write carries the kept sums along, and
// the answer must be the same. Then with no sums kept, as in a file from an older build or
// after a sum at the largest count lost a file, until the pass's end counts them again.
void time_settings_during_a_pass(App& app, const std::filesystem::path& state, int rounds,
                                 const std::string& kept_answer) {
  auto db = open_state_db(state);
  if (!db) die("state.db: " + db.error().text);
  auto row = db->remote_by_id("f0");
  if (!row || !*row) die("no row f0");
  if (auto r = db->remote_upsert(**row); !r) die("rows: " + r.error().text);
  const CallTimes written = time_calls(app, "settings", json::object(), rounds);
  std::printf("  %-16s %s, after a pass wrote the listing%s\n", "settings", written.text().c_str(),
              written.reply.body == kept_answer ? "" : " (A DIFFERENT ANSWER)");
  if (auto r = db->meta_set("folder_sums", std::nullopt); !r) die("meta: " + r.error().text);
  const CallTimes uncounted = time_calls(app, "settings", json::object(), rounds);
  std::printf("  %-16s %s, with no sums kept%s\n", "settings", uncounted.text().c_str(),
              uncounted.reply.body == kept_answer ? "" : " (A DIFFERENT ANSWER)");
  keep_sums(state);
}

Config big_config(const std::filesystem::path& state, const std::filesystem::path& root) {
  Config config = vostal::testing::app_config(state, root);
  for (int i = 0; i < kSkipEntries; ++i)
    config.skip.push_back("top " + std::to_string(i % 200) + "/skip " + std::to_string(i));
  for (int i = 0; i < kPairs; ++i) {
    config.folders.push_back(Pair{"p" + std::to_string(i),
                                  (root.parent_path() / ("pair " + std::to_string(i))).string(),
                                  "Pairs/" + std::to_string(i), i % 2 == 0});
  }
  return config;
}

// Each pair's state.db, there once the pair has synced.
void open_pair_states(const Config& config) {
  for (const Pair& pair : config.folders) {
    if (auto db = open_state_db(pair_config(config, pair).state_folder); !db) die("pair state.db: " + db.error().text);
  }
}

// The arguments each timed command is called with; a command absent here is listed untimed.
const std::map<std::string, json>& timed_calls() {
  static const std::map<std::string, json> calls = {
      {"settings", json::object()},
      {"view", json::object()},
      {"set_limits", {{"up", 100}, {"down", 200}}},
      {"set_alerts", {{"on", true}}},
      {"set_battery", {{"on", false}}},
      {"set_when", {{"mode", "every"}, {"every", 30}, {"from", 1}, {"to", 6}}},
      {"set_rules", {{"types", "jpg"}, {"names", "build"}, {"maxMb", 5}}},
      {"set_on_demand", {{"on", false}}},
      {"set_folder_mode", {{"id", "p3"}, {"backup", true}}},
      {"suggest_there", {{"local", "/home/u/Pictures"}}},
      {"set_folders", {{"skip", json::array({"top 1", "top 2/skip 7"})}}},
      {"set_login", {{"on", true}}},
      {"answer", {{"remove", false}}},
      {"sync_now", json::object()},
      {"start", json::object()},
      {"pause", {{"on", true}, {"how", "hour"}}},
      {"open_folder", json::object()},
      {"open_download", json::object()},
      {"open_web", json::object()},
  };
  return calls;
}

int measure(int files, int rounds) {
  vostal::testing::TempDir state;
  vostal::testing::TempDir root;
  vostal::testing::FakeShell shell;
  const Config config = big_config(state.path(), root.path());
  if (auto saved = save_config(config); !saved) die("config: " + saved.error().text);
  open_pair_states(config);
  const double filled = bench::seconds_of([&] { fill_drive(state.path(), files); });
  const double kept = bench::seconds_of([&] { keep_sums(state.path()); });
  std::shared_ptr<App> app = make_app(state.path(), "en", shell.ports());

  std::printf(
      "%d drive rows (written in %.1f s; folder sums kept in %.0f ms, as the worker does after a pass), %d skip "
      "entries, %d pairs, %d rounds; ms per call:\n",
      files, filled, kept * 1e3, kSkipEntries, kPairs, rounds);
  std::string settings_answer;
  for (const auto& [name, command] : command_table().commands()) {
    if (command.run != CommandRun::Inline) continue;
    auto call = timed_calls().find(name);
    if (call == timed_calls().end()) {
      std::printf("  %-16s inline, not timed: it sets the program up or adds or removes a folder pair\n", name.c_str());
      continue;
    }
    const CallTimes times = time_calls(*app, name, call->second, rounds);
    std::printf("  %-16s %s%s\n", name.c_str(), times.text().c_str(), times.reply.ok ? "" : " (rejected)");
    if (name == "settings") settings_answer = times.reply.body;
  }
  std::printf("  settings answer: %zu bytes\n", settings_answer.size());
  time_settings_during_a_pass(*app, state.path(), rounds, settings_answer);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::rounds_from(argc > 1 ? argv[1] : nullptr, 5);
  std::printf("main_thread_bench: the inline page commands, each through the command handler\n");
  int failed = 0;
  for (int files : {10'000, 1'000'000}) failed |= bench::in_own_process([&] { return measure(files, rounds); });
  return failed;
}
