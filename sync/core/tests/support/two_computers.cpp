// Two computers syncing through one fake drive, for tests and benchmarks of whole turns.
#include "support/two_computers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "api/tokens.h"
#include "engine/sync_once.h"
#include "scan/local_scan.h"
#include "support/plan_fixture.h"
#include "support/signed_in_drive.h"

namespace vostal::testing {

namespace fs = std::filesystem;

namespace {

// Sets the access and modification times to the same value. AT_SYMLINK_NOFOLLOW stamps a link
// itself and not its target. Example: 1'500'000'000'250'000'000 ns splits into 1'500'000'000 s and
// 250'000'000 ns.
void set_time_nanos(const fs::path& p, std::int64_t unix_nanos) {
  const timespec time{unix_nanos / 1'000'000'000, unix_nanos % 1'000'000'000};
  const timespec times[2] = {time, time};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void set_time(const fs::path& p, std::int64_t unix_seconds) { set_time_nanos(p, unix_seconds * 1'000'000'000); }

void set_settled_time(const fs::path& p) { set_time(p, settled_unix_seconds); }

// Every write gets a time of its own, as a real edit would: an edit that kept size
// and time would be invisible to any scan.
std::int64_t next_write_time() {
  // The atomic counter keeps times distinct across threads and both computers. The first write
  // gets settled+1, the next settled+2, and so on.
  static std::atomic<std::int64_t> written{0};
  return settled_unix_seconds + 1 + written.fetch_add(1);
}

// The path's folders up to and including the root, so a removal here is not taken
// for a folder still being written.
void settle_folders_above(const fs::path& root, const fs::path& entry) {
  // Starts at the parent, so the entry itself is left untouched. The loop stops at the root, or at
  // a path with no relative part, or at one that is its own parent, so a path outside the root
  // still ends.
  fs::path at = entry.parent_path();
  while (true) {
    set_settled_time(at);
    if (at == root || !at.has_relative_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
}

// True when any component of the relative path, whether folder or file name, is an ignored name.
bool ignored_anywhere(const fs::path& relative) {
  for (const auto& part : relative) {
    if (is_ignored_name(part.string())) return true;
  }
  return false;
}

Tree folder_tree(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  // Ignored entries are skipped, and an ignored folder is not entered. A file maps to its bytes. A
  // folder becomes "path/" only when it holds no entry with a name that is not ignored, so a
  // folder holding only ignored names still shows as empty.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    if (ignored_anywhere(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      tree[relative.generic_string()] = read_file(it->path());
    } else if (it->is_directory()) {
      bool holds_something = false;
      for (const auto& inner : fs::directory_iterator(it->path())) {
        if (!is_ignored_name(inner.path().filename().string())) holds_something = true;
      }
      if (!holds_something) tree[relative.generic_string() + "/"] = "";
    }
  }
  return tree;
}

// Collects only the contents, not the paths, of regular files at any depth. A missing folder gives
// an empty list.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> contents;
  if (!fs::exists(folder)) return contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) contents.push_back(read_file(entry.path()));
  }
  return contents;
}

}  // namespace

// Delegates to sha_of, so every sha computed in these helpers comes from one function.
std::string sha_hex(std::string_view bytes) { return sha_of(bytes); }

Computer::Computer(fake::FakeDrive& drive, Clock& clock, const fs::path& base, std::string name,
                   std::optional<Pair> pair, LetterCase letter_case)
    : clock_(clock), name_(std::move(name)) {
  const fs::path home = base / name_;
  main_config_.root = home / "Sync";
  main_config_.server = drive.server_url();
  main_config_.account = drive.account_url();
  main_config_.device = name_;
  main_config_.lang = "en";
  main_config_.system_trash = false;
  main_config_.on_demand = false;
  main_config_.state_folder = home / "state";
  Config own = main_config_;
  if (pair) {
    pair->local = home / "Pair";
    main_config_.folders.push_back(*pair);
    own = pair_config(main_config_, *pair);
  }
  root_ = own.root;
  state_ = own.state_folder;
  fs::create_directories(root_);
  fs::create_directories(main_config_.state_folder);
  // With folded letter case, the fault-injecting disk wraps the folding one; otherwise it wraps
  // the system file system.
  if (letter_case == LetterCase::Folded) folding_ = std::make_unique<CaseFoldingFileSystem>(home);
  disk_ = std::make_unique<FaultyFileSystem>(folding_ ? static_cast<FileSystem&>(*folding_) : system_file_system());
  EXPECT_TRUE(save_issued_tokens(drive, main_config_.state_folder, name_));
  EXPECT_TRUE(save_config(main_config_));
  auto opened = open_session(own, *disk_, clock);
  // A failed session marks the test as failed and leaves session_ empty.
  if (!opened) {
    ADD_FAILURE() << "session of " << name_ << ": " << sync_error_text(opened.error());
    return;
  }
  session_.emplace(std::move(*opened));
}

fs::path Computer::here(const std::string& path) const {
  const fs::path p = local_path(root_, path);
  return folding_ ? folding_->resolve(p) : p;
}

// When the file is overwritten with different content, the old content's sha goes into superseded,
// so it need not survive. The file then gets its own settled time, and the folders above it are
// settled too.
void Computer::write(const std::string& path, const std::string& content) {
  const fs::path p = here(path);
  if (fs::is_regular_file(p)) {
    const std::string old = read_file(p);
    if (old != content) superseded.insert(sha_hex(old));
  }
  fs::create_directories(p.parent_path());
  write_file(p, content);
  set_time(p, next_write_time());
  settle_folders_above(root_, p);
}

// The time from write is replaced by the clock's present, so the plan sees the file as still being
// written.
void Computer::write_now(const std::string& path, const std::string& content) {
  write(path, content);
  set_time_nanos(here(path), clock_.unix_nanos());
}

void Computer::remove(const std::string& path) {
  const fs::path p = here(path);
  fs::remove(p);
  settle_folders_above(root_, p);
}

// The target path is built from `to` as given, without resolving it, so on a folding disk the
// capitals written are those of the new name. The folders above both the old and the new entry are
// settled afterwards.
void Computer::move(const std::string& from, const std::string& to) {
  const fs::path source = here(from);
  const fs::path target = local_path(root_, to);
  if (folding_) {
    EXPECT_TRUE(folding_->make_folders(target.parent_path()));
    EXPECT_TRUE(folding_->rename_replace(source, target));
  } else {
    fs::create_directories(target.parent_path());
    fs::rename(source, target);
  }
  settle_folders_above(root_, source);
  settle_folders_above(root_, here(to));
}

// The new folder itself is settled too, whereas write settles only the folders above the file.
void Computer::make_folder(const std::string& path) {
  const fs::path p = here(path);
  fs::create_directories(p);
  set_settled_time(p);
  settle_folders_above(root_, p);
}

void Computer::remove_folder(const std::string& path) {
  const fs::path p = here(path);
  fs::remove_all(p);
  settle_folders_above(root_, p);
}

// A key ending in "/" makes an empty folder; any other key writes a file, each with its own time
// from next_write_time.
void Computer::lay_out(const Tree& tree) {
  for (const auto& [path, content] : tree) {
    if (path.ends_with("/")) {
      make_folder(path.substr(0, path.size() - 1));
    } else {
      write(path, content);
    }
  }
}

Tree Computer::tree() const { return folder_tree(root_); }

std::vector<std::string> Computer::trash_contents() const { return files_below(state_ / "trash"); }

// Only a successful report is added to reports. Progress lines build up across turns.
Result<Report> Computer::turn() {
  auto report = sync_once(*session_, [this](const std::string& line) { progress.push_back(line); });
  if (report) reports.push_back(*report);
  return report;
}

// The change goes to the main config and is saved to config.json. The session is then reloaded so
// that the next turn uses it.
void Computer::change_config(const std::function<void(Config&)>& change) {
  change(main_config_);
  EXPECT_TRUE(save_config(main_config_));
  reload_session(*session_);
}

// again and full count as changes too: a turn that asks for another turn or a full pass is not
// quiet.
bool quiet(const Report& r) {
  return r.sent == 0 && r.fetched == 0 && r.moved == 0 && r.kept_both == 0 && r.removed_here == 0 &&
         r.removed_there == 0 && r.cleared == 0 && r.problems.empty() && !r.again && !r.full;
}

// The lambda runs inside drive_started_'s initializer. Members are initialised in declaration
// order, so the drive starts before a and b sign in to it. a is Desk, which may take a pair and
// folded letter case; b is Laptop with the defaults.
TwoComputers::TwoComputers(std::optional<Pair> pair_of_a, LetterCase case_of_a)
    : drive_started_([this] {
        auto started = drive.start();
        EXPECT_TRUE(started) << started.error();
        return started.has_value();
      }()),
      a(drive, clock, dir.path(), "Desk", std::move(pair_of_a), case_of_a),
      b(drive, clock, dir.path(), "Laptop") {}

// Gives the number of the quiet turn, so 1 when the first turn is already quiet. max_turns + 1
// means no turn was quiet, for example 9 with the default of 8.
Result<int> TwoComputers::settle(Computer& c, int max_turns) {
  for (int turn = 1; turn <= max_turns; ++turn) {
    auto report = c.turn();
    if (!report) return fail(std::move(report.error()));
    if (quiet(*report)) return turn;
  }
  return max_turns + 1;
}

// Each round settles a, then b. Success needs a round after the first in which both settle with a
// single quiet turn, so at least two rounds always run and a gets a round after b's first. The
// superseded sets are cleared only on success.
bool TwoComputers::sync_all(int max_rounds) {
  remember();
  for (int round = 0; round < max_rounds; ++round) {
    // As the run loop's hourly refresh would: compare folders with the drive's list.
    a.session().check_folders = true;
    b.session().check_folders = true;
    auto turns_a = settle(a);
    if (!turns_a) {
      ADD_FAILURE() << a.name() << ": " << sync_error_text(turns_a.error());
      return false;
    }
    auto turns_b = settle(b);
    if (!turns_b) {
      ADD_FAILURE() << b.name() << ": " << sync_error_text(turns_b.error());
      return false;
    }
    if (*turns_a == 1 && *turns_b == 1 && round > 0) {
      a.superseded.clear();
      b.superseded.clear();
      return true;
    }
  }
  ADD_FAILURE() << "the two computers did not settle in " << max_rounds << " rounds";
  return false;
}

// Each file maps to its bytes, or to "" when the drive gives none. A folder is listed as "folder/"
// only when no file and no other folder lies below it, which is the form Computer::tree uses for
// empty folders.
Tree TwoComputers::drive_tree() const {
  Tree tree;
  for (const fake::FileInfo& f : drive.files()) tree[f.path] = drive.file_bytes(f.path).value_or("");
  const std::vector<std::string> folders = drive.folders();
  for (const std::string& folder : folders) {
    const std::string prefix = folder + "/";
    bool holds_something = false;
    for (const auto& [path, content] : tree) holds_something |= path.starts_with(prefix);
    for (const std::string& other : folders) holds_something |= other.starts_with(prefix);
    if (!holds_something) tree[prefix] = "";
  }
  return tree;
}

bool TwoComputers::expect_everywhere(const Tree& expected) const {
  bool held = true;
  // Every place is checked and reported, even after a mismatch has been found.
  for (const auto& [where, tree] : {std::pair{"on " + a.name(), a.tree()}, std::pair{"on " + b.name(), b.tree()},
                                    std::pair{std::string("in the drive"), drive_tree()}}) {
    EXPECT_EQ(tree, expected) << where;
    held = held && tree == expected;
  }
  return held;
}

void TwoComputers::remember() { must_survive_ = contents_to_keep(); }

// Takes the shas of every file on either computer and every drive file's sha, then drops what
// either computer overwrote. Example: a writes x and then overwrites it with y; x's sha is in
// superseded, so only y must survive.
std::set<std::string> TwoComputers::contents_to_keep() const {
  std::set<std::string> contents;
  for (const Computer* c : {&a, &b}) {
    for (const auto& [path, content] : c->tree()) {
      if (!path.ends_with("/")) contents.insert(sha_hex(content));
    }
  }
  for (const fake::FileInfo& f : drive.files()) contents.insert(f.sha);
  for (const Computer* c : {&a, &b}) {
    for (const std::string& sha : c->superseded) contents.erase(sha);
  }
  return contents;
}

void TwoComputers::expect_nothing_lost() const { expect_kept(must_survive_); }

// A content counts as present at any path on either computer, in either computer's trash, or in
// the drive. Each missing sha gets its own failure line.
bool TwoComputers::expect_kept(const std::set<std::string>& contents) const {
  std::set<std::string> present;
  for (const Computer* c : {&a, &b}) {
    for (const auto& [path, content] : c->tree()) present.insert(sha_hex(content));
    for (const std::string& content : c->trash_contents()) present.insert(sha_hex(content));
  }
  for (const fake::FileInfo& f : drive.files()) present.insert(f.sha);
  bool held = true;
  for (const std::string& sha : contents) {
    EXPECT_TRUE(present.contains(sha)) << "content lost: " << sha;
    held = held && present.contains(sha);
  }
  return held;
}

}  // namespace vostal::testing
