// Two turns over a varied tree written out as text and held against the record kept
// beside this file (records/varied_turns.txt): the plan's items in order, the report,
// the rows of base, remote and dirs, the folder here and the drive's folders after
// each turn. Work on how the plan, the scan or the folder step are computed must leave
// every line as it is.
//
// When a change of behaviour is meant, rewrite the record and review its diff:
//   VOSTAL_REWRITE_RECORDS=1 ctest -R integration_turn_record_test
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/apply_plan.h"
#include "engine/plan.h"
#include "engine/report.h"
#include "support/plan_fixture.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRecord = fs::path(VOSTAL_RECORDS_DIR) / "varied_turns.txt";

// Writes shas as the content they hash and drive ids in order of first sight, so the
// text holds nothing that varies from run to run.
class TurnWriter {
 public:
  void know(const std::string& content) { contents_[sha_hex(content)] = content; }

  std::string sha(const std::string& sha) const {
    auto it = contents_.find(sha);
    return it == contents_.end() ? "sha:" + sha.substr(0, 12) : "'" + it->second + "'";
  }

  std::string id(const std::string& id) {
    auto [it, added] = ids_.try_emplace(id, "#" + std::to_string(ids_.size() + 1));
    return it->second;
  }

 private:
  std::map<std::string, std::string> contents_;
  std::map<std::string, std::string> ids_;
};

std::string local_text(const std::optional<LocalFact>& local) {
  if (!local) return "";
  return " local(" + std::to_string(local->size) + " " + std::to_string(local->mtime) + ")";
}

// Notes come in the order the folder was walked, which the file system chooses.
std::vector<PathNote> sorted(std::vector<PathNote> notes) {
  std::sort(notes.begin(), notes.end());
  return notes;
}

void write_notes(std::string& out, const char* title, const std::vector<PathNote>& notes) {
  out += title;
  out += ":\n";
  for (const auto& [path, note] : sorted(notes)) out += "  " + path + ": " + note + "\n";
}

void write_list(std::string& out, const char* title, const std::vector<std::string>& list) {
  out += title;
  out += ":";
  for (const std::string& entry : list) out += " " + entry;
  out += "\n";
}

std::string plan_text(const Plan& plan, TurnWriter& w) {
  std::string out = "plan items:\n";
  for (const PlanItem& item : all_plan_items(plan)) {
    out += "  " + kind_name(item.kind) + " " + item.path;
    if (item.param) {
      const bool is_path = item.kind == PlanKind::MoveHere || item.kind == PlanKind::MoveThere;
      out += " > " + (is_path ? *item.param : item.param->empty() ? "''" : w.sha(*item.param));
    }
    if (item.sha) out += " sha " + w.sha(*item.sha);
    out += local_text(item.local) + "\n";
  }
  write_list(out, "plan held", plan.held);
  write_list(out, "plan held_in", plan.held_in);
  write_notes(out, "plan odd", plan.odd);
  write_list(out, "plan to_hydrate", plan.to_hydrate);
  write_list(out, "plan to_dehydrate", plan.to_dehydrate);
  write_list(out, "plan pin_reset", plan.pin_reset);
  out += "plan to_mark: " + std::to_string(plan.to_mark.size()) + "\n";
  out += "plan same=" + std::to_string(plan.same) + " big=" + std::to_string(plan.big) +
         " again=" + std::to_string(plan.again) + " clear_answer=" + std::to_string(plan.clear_answer) + "\n";
  return out;
}

std::string report_text(Report report) {
  std::string out = "report:";
  const std::vector<PathNote> odd = sorted(std::move(report.odd));
  const std::vector<PathNote> problems = sorted(std::move(report.problems));
  report.odd.clear();
  report.problems.clear();
  out += " " + report_json_text(report) + "\n";
  write_notes(out, "report odd", odd);
  write_notes(out, "report problems", problems);
  return out;
}

std::string rows_text(Session& session, TurnWriter& w) {
  std::string out = "base:\n";
  auto base = session.db.base_all();
  EXPECT_TRUE(base);
  if (base) {
    std::sort(base->begin(), base->end(), [](const BaseEntry& x, const BaseEntry& y) { return x.path < y.path; });
    for (const BaseEntry& row : *base) {
      out += "  " + row.path + " " + w.id(row.id) + " " + w.sha(row.sha) + " " + std::to_string(row.size) + " " +
             std::to_string(row.lmtime) + "\n";
    }
  }
  out += "remote:\n";
  auto remote = session.db.remote_all();
  EXPECT_TRUE(remote);
  if (remote) {
    std::sort(remote->begin(), remote->end(),
              [](const RemoteEntry& x, const RemoteEntry& y) { return x.path < y.path; });
    for (const RemoteEntry& row : *remote) {
      char mtime[64];
      std::snprintf(mtime, sizeof mtime, "%.3f", row.mtime);
      out += "  " + row.path + " " + w.id(row.id) + " " + std::to_string(row.size) + " " + mtime + " " +
             (row.sha ? w.sha(*row.sha) : "no-sha") + "\n";
    }
  }
  out += "dirs:\n";
  auto dirs = session.db.dirs_all();
  EXPECT_TRUE(dirs);
  if (dirs) {
    for (const std::string& dir : *dirs) out += "  " + dir + "\n";
  }
  return out;
}

std::string tree_text(const char* title, const Tree& tree) {
  std::string out = title;
  out += ":\n";
  for (const auto& [path, content] : tree)
    out += "  " + path + (path.ends_with("/") ? "" : " '" + content + "'") + "\n";
  return out;
}

// One turn as sync_once runs it, the plan written out before its actions; `meanwhile`
// runs between the plan and its actions, as a user would while the turn goes on.
std::string record_turn(TwoComputers& pc, Computer& c, TurnWriter& w, const std::function<void()>& meanwhile) {
  auto plan = make_plan(c.session());
  EXPECT_TRUE(plan) << sync_error_text(plan.error());
  if (!plan) return "plan failed\n";
  std::string out = plan_text(*plan, w);
  if (meanwhile) meanwhile();
  auto report = apply_plan(c.session(), std::move(*plan), [](const std::string&) {});
  EXPECT_TRUE(report) << sync_error_text(report.error());
  if (!report) return out + "turn failed\n";
  out += report_text(*report);
  out += rows_text(c.session(), w);
  out += tree_text("here", c.tree());
  write_list(out, "drive folders", pc.drive.folders());
  return out;
}

// A kept copy's name carries the day it was made.
std::string without_dates(const std::string& text) {
  static const std::regex date(R"(\(from ([^,()]+), [A-Z][a-z]{2} [0-9]{1,2}( [0-9]+)?\))");
  return std::regex_replace(text, date, "(from $1, <day>$2)");
}

void set_time(const fs::path& file, std::int64_t unix_seconds) {
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The only test of this program: the fixture's write times come from a counter of the
// process, so a test run before this one would shift every recorded time.
TEST(TurnRecordTest, AVariedTreeGivesTheRecordedPlansReportsAndRows) {
  TwoComputers pc;
  TurnWriter w;
  auto put = [&w](Computer& c, const std::string& path, const std::string& content) {
    w.know(content);
    c.write(path, content);
  };
  pc.a.change_config([](Config& config) {
    config.skip = {"archive"};
    config.rules.types = {"tmp"};
    config.rules.names = {"build"};
  });

  // The start, known on both sides.
  for (const auto& [path, content] : std::map<std::string, std::string>{
           {"docs/report.txt", "report v1"},
           {"docs/notes.txt", "notes v1"},
           {"docs/draft.txt", "draft v1"},
           {"docs/old/keep.txt", "keep"},
           {"photos/2023/beach.jpg", "beach"},
           {"photos/2023/city.jpg", "city"},
           {"shared/plan.txt", "plan v1"},
           {"gone-here/a.txt", "gone a"},
           {"gone-here/b.txt", "gone b"},
           {"gone-there/x.txt", "gone x"},
           {"move-here/src.txt", "moving here"},
           {"move-there/src.txt", "moving there"},
           {"removed-here.txt", "removed here"},
           {"removed-there.txt", "removed there"},
       }) {
    put(pc.a, path, content);
  }
  for (const char* folder : {"empty-gone-here", "empty-gone-there", "deep/a/b"}) pc.a.make_folder(folder);
  pc.sync_all();

  // Changes in the drive, made by the other computer.
  put(pc.b, "docs/notes.txt", "notes from b");
  put(pc.b, "new-there/thing.txt", "new from b");
  put(pc.b, "archive/old.txt", "archived");
  put(pc.b, "remote.tmp", "scratch from b");
  put(pc.b, "build/out.o", "object from b");
  put(pc.b, "shared/plan.txt", "plan from b");
  pc.b.make_folder("new-empty-there");
  pc.b.make_folder("new-empty-there/inner");
  pc.b.remove_folder("gone-there");
  pc.b.remove_folder("empty-gone-there");
  pc.b.move("move-here/src.txt", "moved-here/dst.txt");
  pc.b.remove("removed-there.txt");
  pc.b.remove("photos/2023/city.jpg");
  pc.b.session().check_folders = true;
  ASSERT_TRUE(pc.settle(pc.b));

  // Changes here.
  put(pc.a, "docs/report.txt", "report from a");
  put(pc.a, "docs/draft.txt", "draft v2");
  put(pc.a, "new-here/fresh.txt", "fresh from a");
  put(pc.a, "shared/plan.txt", "plan from a");
  put(pc.a, "accents/Cafe\u0301.txt", "decomposed name");
  put(pc.a, "Re\u0301sume\u0301/cv.txt", "decomposed folder");
  put(pc.a, "cache.tmp", "scratch here");
  put(pc.a, "build/local.o", "object here");
  put(pc.a, "bad\\name.txt", "a name the drive refuses");
  w.know("written ahead");
  pc.a.write_now("later.txt", "written ahead");
  pc.a.make_folder("new-empty-here");
  pc.a.make_folder("nest/a/b");
  pc.a.make_folder("archive");
  pc.a.remove_folder("gone-here");
  pc.a.remove_folder("empty-gone-here");
  pc.a.remove_folder("deep/a/b");
  pc.a.move("move-there/src.txt", "moved-there/dst.txt");
  pc.a.remove("removed-here.txt");

  std::string text;
  pc.a.session().check_folders = true;
  text += "== turn 1\n";
  text += record_turn(pc, pc.a, w, [&] {
    // Edited again once the plan is made: the send must see it and leave it for later.
    w.know("draft v3, while the turn ran");
    const fs::path draft = pc.a.root() / "docs" / "draft.txt";
    write_file(draft, "draft v3, while the turn ran");
    set_time(draft, settled_unix_seconds + 500);
  });
  text += "== turn 2\n";
  text += record_turn(pc, pc.a, w, {});

  // A turn without the drive's folder list: new folders come only from what the turn does.
  put(pc.b, "fetch-only/deep/inside.txt", "deep from b");
  pc.b.make_folder("fetch-only/empty");
  ASSERT_TRUE(pc.settle(pc.b));
  pc.a.make_folder("made-here/empty");
  pc.a.session().check_folders = false;
  text += "== turn 3\n";
  text += record_turn(pc, pc.a, w, {});
  text = without_dates(text);

  if (std::getenv("VOSTAL_REWRITE_RECORDS") != nullptr) {
    fs::create_directories(kRecord.parent_path());
    write_file(kRecord, text);
    GTEST_SKIP() << "record rewritten: " << kRecord;
  }
  ASSERT_TRUE(fs::exists(kRecord)) << "no record at " << kRecord << "; write it with VOSTAL_REWRITE_RECORDS=1";
  EXPECT_EQ(text, read_file(kRecord));
}

}  // namespace
}  // namespace vostal::testing
