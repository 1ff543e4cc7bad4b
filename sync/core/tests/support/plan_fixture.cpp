// The plan fixture: files written with chosen times, rows made from contents.
#include "support/plan_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "scan/local_scan.h"

namespace vostal::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// Sets both access and write time without following a symlink. It throws rather than asserting, so
// a failure also stops callers that return values.
void set_mtime(const fs::path& p, std::int64_t nanos) {
  struct timespec times[2];
  times[0].tv_sec = nanos / kSecond;
  times[0].tv_nsec = nanos % kSecond;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + p.string());
  }
}

}  // namespace

// The fixture's clock starts at the real now, so ages stamped on disk are close to what the
// planner's clock reads.
PlanFixture::PlanFixture() : clock(system_clock().unix_nanos()), root(dir.path() / "root") {
  fs::create_directories(root);
}

// Ages are relative to the clock's now. Touched is one second newer than Old (3599 s against 3600
// s back), so the two differ by the smallest whole-second step. The final return is reached only
// for a value outside the enum.
std::int64_t PlanFixture::time_of(Age age) const {
  const std::int64_t now = clock.unix_nanos();
  switch (age) {
    case Age::Old:
      return now - 3600 * kSecond;
    case Age::Touched:
      return now - 3599 * kSecond;
    case Age::Fresh:
      return now - kSecond;
    case Age::NearFuture:
      return now + 10 * kSecond;
    case Age::Future:
      return now + 3600 * kSecond;
  }
  return now;
}

// Contents longer than 16 bytes are labelled by size, so 20 bytes read "20B"; shorter ones are
// labelled by themselves. emplace keeps the first label given for a sha.
void PlanFixture::local(const DiskFile& f) {
  const fs::path p = local_path(root, f.path);
  write_file(p, f.content);
  set_mtime(p, time_of(f.age));
  labels_.emplace(sha_of(f.content), f.content.size() > 16 ? std::to_string(f.content.size()) + "B" : f.content);
}

void PlanFixture::local_folder(const std::string& path) { fs::create_directories(local_path(root, path)); }

// A size of the uint64 maximum means "the content's size"; an empty id becomes "id:" plus the
// path. Base rows always carry the Old time.
void PlanFixture::base_row(const Row& r) {
  const std::string sha = sha_of(r.content);
  labels_.emplace(sha, r.content);
  const std::uint64_t size = r.size == std::numeric_limits<std::uint64_t>::max() ? r.content.size() : r.size;
  base.push_back({r.path, r.id.empty() ? "id:" + r.path : r.id, sha, size, time_of(Age::Old)});
}

// Same id and size rules as base rows, with one fixed drive mtime for every row. no_sha leaves the
// sha unset, as a drive that reports none.
void PlanFixture::drive_row(const Row& r) {
  const std::string sha = sha_of(r.content);
  labels_.emplace(sha, r.content);
  RemoteEntry e;
  e.id = r.id.empty() ? "id:" + r.path : r.id;
  e.path = r.path;
  e.size = r.size == std::numeric_limits<std::uint64_t>::max() ? r.content.size() : r.size;
  e.mtime = 1'700'000'000.0;
  if (!r.no_sha) e.sha = sha;
  remote.push_back(std::move(e));
}

// Writing files and making folders bumps the folders' own times. So, after all writes, every real
// folder and the root go back to Old. Symlinked folders are skipped because is_directory follows
// links.
void PlanFixture::settle_folders() {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) set_mtime(entry.path(), time_of(Age::Old));
  }
  set_mtime(root, time_of(Age::Old));
}

void PlanFixture::set_folder_age(const std::string& path, Age age) { set_mtime(local_path(root, path), time_of(age)); }

// The rows are built from the fixture's base and remote vectors as they stand when this is called,
// so rows must be added first.
PlanInputs PlanFixture::inputs(const std::function<void(PlanInputs&)>& tweak) {
  PlanInputs in;
  in.root = root;
  in.config.root = root;
  if (tweak) tweak(in);  // settings first: the rules decide what the scan keeps
  auto scan = scan_local(root, in.config.rules, system_file_system());
  if (!scan) throw std::runtime_error("scan failed: " + scan.error().text);
  take_scan(in, std::move(*scan));
  auto rows = std::make_shared<ResidentRows>();
  for (const BaseEntry& b : base) rows->add_base({b.path, b.id, b.sha, b.size, b.lmtime});
  for (const RemoteEntry& r : remote) {
    rows->add_remote({r.id, r.path, r.size, r.mtime,
                      r.sha ? std::optional<std::string_view>(*r.sha) : std::optional<std::string_view>()});
  }
  in.sides.add_rows(std::move(rows));
  return in;
}

PlanOutcome PlanFixture::plan(const std::function<void(PlanInputs&)>& tweak) {
  return plan_from_sides(inputs(tweak), system_file_system(), clock);
}

// "?" only for a value outside the enum.
std::string kind_name(PlanKind kind) {
  switch (kind) {
    case PlanKind::RecordBase:
      return "RecordBase";
    case PlanKind::UpdateBase:
      return "UpdateBase";
    case PlanKind::Fetch:
      return "Fetch";
    case PlanKind::Send:
      return "Send";
    case PlanKind::KeepBoth:
      return "KeepBoth";
    case PlanKind::RemoveThere:
      return "RemoveThere";
    case PlanKind::RemoveHere:
      return "RemoveHere";
    case PlanKind::MoveHere:
      return "MoveHere";
    case PlanKind::MoveThere:
      return "MoveThere";
    case PlanKind::Forget:
      return "Forget";
    case PlanKind::KeepThereOnly:
      return "KeepThereOnly";
  }
  return "?";
}

// An empty sha shows as ''; a sha with no label shows as itself.
std::string PlanFixture::label(const std::string& sha) const {
  if (sha.empty()) return "''";
  auto it = labels_.find(sha);
  return it == labels_.end() ? sha : it->second;
}

// Items read like "Fetch a.txt #hello; MoveHere b >c". Move items carry a path as param, and every
// other kind carries a sha, shown by its label. "+L" marks an item with its local flag set.
std::string PlanFixture::items(const Plan& plan) const {
  std::string out;
  for (const auto& item : all_plan_items(plan)) {
    if (!out.empty()) out += "; ";
    out += kind_name(item.kind) + " " + item.path;
    if (item.param) {
      const bool is_path = item.kind == PlanKind::MoveHere || item.kind == PlanKind::MoveThere;
      out += " >" + (is_path ? *item.param : label(*item.param));
    }
    if (item.sha) out += " #" + label(*item.sha);
    if (item.local) out += " +L";
  }
  return out;
}

// One "path: note" per odd entry, joined with "; ".
std::string PlanFixture::notes(const Plan& plan) const {
  std::string out;
  for (const auto& [path, note] : plan.odd) {
    if (!out.empty()) out += "; ";
    out += path + ": " + note;
  }
  return out;
}

// E.g. "same=2 big=0 again=1".
std::string PlanFixture::counts(const Plan& plan) {
  return "same=" + std::to_string(plan.same) + " big=" + std::to_string(plan.big) +
         " again=" + (plan.again ? "1" : "0");
}

// Files and folders go down before settle_folders, so their writes cannot undo the settled ages.
// The fresh folder is aged after it, so it stays fresh. Each link is a directory symlink to the
// root itself, named as given, inside the root. The plan must hold nothing back (held and held_in
// empty) in every case.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  PlanFixture f;
  for (const auto& r : c.base) f.base_row(r);
  for (const auto& r : c.drive) f.drive_row(r);
  for (const auto& l : c.local) f.local(l);
  for (const auto& d : c.folders) f.local_folder(d);
  for (const auto& l : c.links) fs::create_directory_symlink(f.root, f.root / l);
  f.settle_folders();
  if (!c.fresh_folder.empty()) f.set_folder_age(c.fresh_folder, Age::Fresh);
  PlanOutcome out = f.plan(c.settings);
  EXPECT_EQ(f.items(out.plan), c.items);
  EXPECT_EQ(PlanFixture::counts(out.plan), c.counts);
  EXPECT_EQ(f.notes(out.plan), c.notes);
  EXPECT_TRUE(out.plan.held.empty() && out.plan.held_in.empty());
}

}  // namespace vostal::testing
