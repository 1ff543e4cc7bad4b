// Pair sessions following config.json with real sessions, locks and state
// folders; merged pair reports and pair progress lines.
#include "run/pairs.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The note a pair gets while its state folder lock is held by another session; the lock test
// compares it word for word.
const std::string kRunning = "vostal sync is already running for this folder.";

// Each test edits config_.folders, saves them, and calls refresh_sessions, which reads the saved
// settings back and opens, keeps or drops pair sessions in context_. SetUp saves settings into the
// state folder and opens the sync folder's own session from them.
class PairSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "app" / "tokens.json", R"({"client_id":"c","access":"a","refresh":"r"})");
    config_.root = dir_ / "Sync";
    config_.server = "http://127.0.0.1:9/api";
    config_.account = "http://127.0.0.1:9";
    config_.device = "test";
    config_.lang = "en";
    config_.state_folder = dir_ / "app";
    // Saved before the session opens, so config.json already sits in dir_/app; the
    // unreadable-settings test later overwrites that same file.
    save();
    auto session = open_session(config_, system_file_system(), system_clock());
    ASSERT_TRUE(session) << sync_error_text(session.error());
    // The sync folder's session goes in first; the two later members start empty.
    context_.emplace(RunContext{std::move(*session), {}, {}});
  }

  // A fatal assertion in a helper ends only the helper, so a failed save does not stop the calling
  // test by itself.
  void save() { ASSERT_TRUE(save_config(config_)); }

  // The local folder is named after the id: pair("a1", "Work") gives local dir_/local-a1 with
  // drive place "Work" and no backup.
  Pair pair(const std::string& id, const std::string& there, bool backup = false) const {
    return Pair{id, dir_ / ("local-" + id), there, backup};
  }

  // True when the pair's state folder lock can be taken now (and gives it back).
  bool lock_free(const Pair& p) const {
    // pair_config gives the pair's own settings, and with them its own state folder, so this open
    // competes for the same lock as the context's session for that id.
    return static_cast<bool>(open_session(pair_config(config_, p), system_file_system(), system_clock()));
  }

  // Drive places of the open pair sessions in context order, which lets tests check both which
  // sessions exist and their order.
  std::vector<std::string> session_theres() const {
    std::vector<std::string> theres;
    for (const Session& s : context_->pairs) theres.push_back(s.config.pair->there);
    return theres;
  }

  TempDir dir_;
  Config config_;
  std::optional<RunContext> context_;
};

TEST_F(PairSessionsTest, OpensKeepsAndReleasesByTheSettings) {
  config_.folders = {pair("a1", "Work"), pair("b2", "Photos")};
  save();
  Config used = refresh_sessions(*context_);
  EXPECT_EQ(used.folders, config_.folders);
  EXPECT_EQ(session_theres(), (std::vector<std::string>{"Work", "Photos"}));
  EXPECT_TRUE(context_->pair_problems.empty());
  // The context's session for a1 holds the lock, so a second open of the same pair fails.
  EXPECT_FALSE(lock_free(pair("a1", "Work")));
  for (const Session& s : context_->pairs) {
    EXPECT_EQ(s.api.up, context_->session.api.up) << "one speed limit covers every folder";
    EXPECT_EQ(s.api.down, context_->session.api.down);
    // Each pair's state folder sits under the sync folder's: id a1 gives dir_/app/folders/a1.
    EXPECT_EQ(s.config.state_folder, dir_ / "app" / "folders" / s.config.pair->id);
  }

  // Removed from the settings: its lock is free after the next refresh.
  config_.folders = {pair("b2", "Photos")};
  save();
  // The session for a1 is dropped here, which is what frees its lock for the check below.
  refresh_sessions(*context_);
  EXPECT_EQ(session_theres(), (std::vector<std::string>{"Photos"}));
  EXPECT_TRUE(lock_free(pair("a1", "Work")));
}

TEST_F(PairSessionsTest, BackupChangeKeepsTheSessionAndDrivePlaceChangeReplacesIt) {
  config_.folders = {pair("a1", "Work")};
  save();
  refresh_sessions(*context_);
  ASSERT_EQ(context_->pairs.size(), 1u);
  // A fresh session has check_folders true (see the last check of this test), so false marks this
  // exact object; it stays false only if refresh keeps the session.
  context_->pairs[0].check_folders = false;  // marks this very session

  // Only the backup flag changes here.
  config_.folders = {pair("a1", "Work", true)};
  save();
  refresh_sessions(*context_);
  ASSERT_EQ(context_->pairs.size(), 1u);
  EXPECT_FALSE(context_->pairs[0].check_folders) << "the session was kept";

  // Same id, so the same state folder and lock: the old session must go first.
  config_.folders = {pair("a1", "Work/New", true)};
  save();
  refresh_sessions(*context_);
  ASSERT_EQ(context_->pairs.size(), 1u);
  // The streamed message is built only when the check fails, that is, only when at least one
  // problem exists to index.
  EXPECT_TRUE(context_->pair_problems.empty()) << context_->pair_problems[0].second;
  EXPECT_TRUE(context_->pairs[0].check_folders) << "a new session";
  EXPECT_EQ(context_->pairs[0].config.pair->there, "Work/New");
}

TEST_F(PairSessionsTest, LocalFolderComparedByComponents) {
  Pair p = pair("a1", "Work");
  config_.folders = {p};
  save();
  refresh_sessions(*context_);
  context_->pairs[0].check_folders = false;
  // A trailing slash changes the string but not the path components, so the session is kept and
  // its marker stays false.
  config_.folders[0].local = fs::path(p.local.string() + "/");
  save();
  refresh_sessions(*context_);
  ASSERT_EQ(context_->pairs.size(), 1u);
  EXPECT_FALSE(context_->pairs[0].check_folders);
}

TEST_F(PairSessionsTest, NewSessionsFollowSurvivorsInSettingsOrder) {
  config_.folders = {pair("b2", "B")};
  save();
  refresh_sessions(*context_);
  config_.folders = {pair("c3", "C"), pair("a1", "A"), pair("b2", "B")};
  save();
  refresh_sessions(*context_);
  // The surviving B keeps its place first; the new C and A follow in the order the settings list
  // them.
  EXPECT_EQ(session_theres(), (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(PairSessionsTest, TwoIdenticalEntriesGiveOneSession) {
  // The duplicate entry does not open a second session that would clash with the first over the
  // same lock.
  config_.folders = {pair("a1", "Work"), pair("a1", "Work")};
  save();
  refresh_sessions(*context_);
  EXPECT_EQ(context_->pairs.size(), 1u);
  EXPECT_TRUE(context_->pair_problems.empty());
}

TEST_F(PairSessionsTest, LockHeldElsewhereBecomesThePairProblemUntilFreed) {
  const Pair p = pair("a1", "Work");
  config_.folders = {p};
  save();
  // This session is opened outside the context, so it holds a1's lock against refresh_sessions.
  auto elsewhere = open_session(pair_config(config_, p), system_file_system(), system_clock());
  ASSERT_TRUE(elsewhere);

  refresh_sessions(*context_);
  EXPECT_TRUE(context_->pairs.empty());
  // The problem is keyed by the drive place and not by the id.
  EXPECT_EQ(context_->pair_problems, (std::vector<PathNote>{{"Work", kRunning}}));
  refresh_sessions(*context_);
  // Problems are rebuilt on each refresh, so a second refresh with the lock still held gives one
  // entry, not two.
  EXPECT_EQ(context_->pair_problems.size(), 1u) << "one fresh entry per refresh";

  // Dropping the outside session frees the lock, so the next refresh opens the pair and clears its
  // problem.
  drop_session(std::move(*elsewhere));
  refresh_sessions(*context_);
  EXPECT_EQ(context_->pairs.size(), 1u);
  EXPECT_TRUE(context_->pair_problems.empty());
}

TEST_F(PairSessionsTest, UnreadableSettingsKeepTheSettingsInForce) {
  config_.folders = {pair("a1", "Work")};
  save();
  refresh_sessions(*context_);
  ASSERT_EQ(context_->pairs.size(), 1u);
  // Writes a config.json that does not parse over the one save() wrote.
  write_file(dir_ / "app" / "config.json", "{ half");
  const Config used = refresh_sessions(*context_);
  EXPECT_EQ(used, context_->session.config);
  // The sync folder's session still holds the settings it opened with: no pairs.
  EXPECT_TRUE(context_->pairs.empty());
}

// Counts are added (sent 1 + 2 = 3; the others are 0 + n). Each path is prefixed with the drive
// place, and an empty path becomes the place itself. Problems from the pair are appended after the
// pass's own.
TEST(PairReports, MergeRewritesPathsAndAddsCounts) {
  Report pass;
  pass.sent = 1;
  pass.problems = {{"top.txt", "Access is denied."}};
  Report pair;
  pair.sent = 2;
  pair.fetched = 3;
  pair.moved = 4;
  pair.kept_both = 5;
  pair.removed_here = 6;
  pair.removed_there = 7;
  pair.cleared = 8;
  pair.same = 9;
  pair.held = 10;
  pair.held_in = 11;
  pair.big = 12;
  pair.placed = 13;
  pair.freed = 14;
  pair.odd = {{"a/b.txt", "name"}, {"", "folder note"}};
  pair.problems = {{"c.txt", "gone"}};
  pair.again = true;
  pair.full = true;

  merge_pair_report(pass, pair, "Work");
  Report expected = pair;
  expected.sent = 3;
  expected.odd = {{"Work/a/b.txt", "name"}, {"Work", "folder note"}};
  expected.problems = {{"top.txt", "Access is denied."}, {"Work/c.txt", "gone"}};
  EXPECT_EQ(pass, expected);

  Report quiet;
  // An empty report merged in leaves again and full on.
  merge_pair_report(pass, quiet, "Other");
  EXPECT_TRUE(pass.again && pass.full) << "flags only ever turn on";
}

// Only a case-exact "Sending " or "Fetching " followed by a space gets the place inserted after
// that word: "Sending " becomes "Sending Work/", while "Sending", "sending" and "Sendingx" pass
// through unchanged.
TEST(PairProgress, TransferLinesNameTheDrivePlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sending a b.txt", "Sending Work/a b.txt"},
      {"Fetching x/y.txt", "Fetching Work/x/y.txt"},
      {"Sending", "Sending"},
      {"Sending ", "Sending Work/"},
      {"Keeping both: x", "Keeping both: x"},
      {"Looking for changes", "Looking for changes"},
      {"sending a.txt", "sending a.txt"},
      {"Sendingx a.txt", "Sendingx a.txt"},
  };
  std::vector<Status> seen;
  // Each status the sink gets is copied into seen through clone_status.
  const StatusSink sink = [&](const Status& s) { seen.push_back(clone_status(s)); };
  for (const auto& [line, shown] : cases) prefix_pair_progress(sink, "Work", line);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].note, cases[i].second);
    EXPECT_EQ(seen[i].state, StatusState::Syncing);
    EXPECT_FALSE(seen[i].report || seen[i].wait);
  }
  // send_progress_status passes lines on without a place, and two equal lines in a row both
  // arrive.
  send_progress_status(sink, "Sending a.txt");
  send_progress_status(sink, "Sending a.txt");
  EXPECT_EQ(seen.size(), std::size(cases) + 2) << "every line is a status, repeats too";
}

}  // namespace
}  // namespace vostal
