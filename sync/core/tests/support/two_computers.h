// Two computers syncing through one fake drive: each has its own sync folder, state
// folder and Session; trees are written as values; the main check is that both folders
// and the drive end equal and that no content is lost on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/session.h"
#include "fake_drive/fake_drive.h"
#include "ground/error.h"
#include "platform/clock.h"
#include "support/case_folding_file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace vostal::testing {

// Relative path -> content. A path ending in "/" is an empty folder.
using Tree = std::map<std::string, std::string>;

// SHA-256 of the bytes as lowercase hex.
std::string sha_hex(std::string_view bytes);

// A file's last-write time far enough before the computers' clock that the plan treats
// it as settled. The disk stamps real times, which lie years after the virtual clock's
// start, so the user actions stamp their own.
inline constexpr std::int64_t settled_unix_seconds = 1'690'000'000;

// Whether a computer's disk tells names apart by letter case (Linux) or not (the
// defaults of Windows and macOS).
enum class LetterCase { Kept, Folded };

class Computer {
 public:
  // A sync folder, or the pair's local folder when a pair is given. Turns run on `clock`.
  Computer(fake::FakeDrive& drive, Clock& clock, const std::filesystem::path& base, std::string name,
           std::optional<Pair> pair = std::nullopt, LetterCase letter_case = LetterCase::Kept);

  const std::string& name() const { return name_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& state_folder() const { return state_; }
  Session& session() { return *session_; }
  // The disk the turns work on: faults can be injected, and every call is recorded.
  FaultyFileSystem& disk() { return *disk_; }

  // User actions; each leaves the touched files and folders settled.
  void write(const std::string& path, const std::string& content);
  // As write, but the file's last write is the clock's now: it has not settled yet.
  void write_now(const std::string& path, const std::string& content);
  void remove(const std::string& path);
  void move(const std::string& from, const std::string& to);
  void make_folder(const std::string& path);
  void remove_folder(const std::string& path);
  void lay_out(const Tree& tree);

  // The folder as a tree: files, and folders holding nothing synced as "path/".
  Tree tree() const;
  // Contents of every file in the state folder's trash.
  std::vector<std::string> trash_contents() const;

  // One turn; every progress line is kept in `progress`.
  Result<Report> turn();
  // Changes the settings as the user would (config.json too).
  void change_config(const std::function<void(Config&)>& change);

  std::vector<std::string> progress;
  std::vector<Report> reports;
  // Contents the user overwrote here since the last sync_all: those may go.
  std::set<std::string> superseded;

 private:
  // Where a user action at the relative path lands: the entry in other capitals on a
  // computer that folds them.
  std::filesystem::path here(const std::string& path) const;

  Config main_config_;
  Clock& clock_;
  std::string name_;
  std::filesystem::path root_;
  std::filesystem::path state_;  // the Session's own state folder
  std::unique_ptr<CaseFoldingFileSystem> folding_;
  std::unique_ptr<FaultyFileSystem> disk_;  // over the folding one when there is one
  std::optional<Session> session_;
};

// A turn changed nothing: no transfer, move, removal, problem or leftover.
bool quiet(const Report& report);

class TwoComputers {
 public:
  explicit TwoComputers(std::optional<Pair> pair_of_a = std::nullopt, LetterCase case_of_a = LetterCase::Kept);

  fake::FakeDrive drive;

 private:
  bool drive_started_;  // before the computers, which sign in to it

 public:
  TempDir dir;
  // The time of both computers' turns.
  FakeClock clock;
  Computer a;
  Computer b;

  // Runs the computer's turns until one is quiet (or a turn fails); gives the turns run.
  Result<int> settle(Computer& c, int max_turns = 8);
  // Remembers the contents that must survive, then turns a and b in rounds until a
  // round is quiet on both. Fails the test when that does not happen. These checks also
  // give whether they held, for tests that decide on it on threads of their own.
  bool sync_all(int max_rounds = 6);
  // Both folders and the drive hold exactly this tree.
  bool expect_everywhere(const Tree& expected) const;
  // Every content remembered by the last sync_all is somewhere: at a path on either
  // computer or in the drive, in a kept copy, or in a trash.
  void expect_nothing_lost() const;
  // Takes note of every content now on either computer or in the drive, but for
  // what the user overwrote since (sync_all does this before its first turn).
  void remember();
  // The contents remember() takes note of, as SHA-256 hex.
  std::set<std::string> contents_to_keep() const;
  // Each of these contents is somewhere, as expect_nothing_lost() says.
  bool expect_kept(const std::set<std::string>& contents) const;

  Tree drive_tree() const;

 private:
  std::set<std::string> must_survive_;
};

}  // namespace vostal::testing
