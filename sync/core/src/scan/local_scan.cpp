// The walk of a synced folder and the checks on names, paths and local files.
#include "scan/local_scan.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "lib/rules.h"
#include "lib/shown_texts.h"
#include "lib/text.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Lengths are in bytes, not characters: is_valid_name refuses longer names, and both is_valid_path
// and the walk refuse a whole relative path longer than kMaxPathBytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxPathBytes = 1000;
// Two seconds in nanoseconds: the age is_settled asks of a last-write time.
constexpr std::int64_t kSettleNanos = 2'000'000'000;
// Marks a listing whose folder add_folder has not numbered yet; record_file numbers it at its
// first file, so a folder holding only subfolders takes no number.
constexpr std::uint32_t kNoFolderYet = UINT32_MAX;

// No rule can match without names, nor a folder without names: skip the lower-casing.
bool rule_skips(const Rules& rules, std::string_view nfc, bool is_file) {
  // With no name rules a folder is never skipped, and a file only when there are no type rules
  // either; otherwise rule_matches_name decides.
  if (rules.names.empty() && (!is_file || rules.types.empty())) return false;
  return rule_matches_name(rules, nfc, is_file);
}

// parent + "/" + name into a buffer that keeps its room from one name to the next.
void join_relative(std::string& out, std::string_view parent, std::string_view name) {
  // assign keeps the string's room, so walk_tree's one path buffer grows only for its longest
  // path. A parent of "" gives the bare name, with no leading slash.
  out.assign(parent);
  if (!parent.empty()) out.push_back('/');
  out.append(name);
}

std::string joined_relative(std::string_view parent, std::string_view name) {
  std::string path;
  join_relative(path, parent, name);
  return path;
}

PinState own_pin_state(std::uint32_t attributes) {
  if (attributes & attr::kPinned) return PinState::Pinned;
  if (attributes & attr::kUnpinned) return PinState::Unpinned;
  return PinState::None;
}

// An unusable path goes into both lists: untouchable keeps it from being touched, and odd carries
// the note shown for it.
void note_unusable(ScanResult& result, std::string path, std::string_view note) {
  result.untouchable.push_back(path);
  result.odd.emplace_back(std::move(path), std::string(note));
}

// Placeholder bookkeeping of one file; only called while sync roots are supported.
void record_placeholder_state(const ListedEntry& entry, const std::string& path, PinState pin, ScanResult& result) {
  // Without the reparse-point attribute the file is no placeholder. Otherwise the not-hydrated
  // bits tell whether its content is absent, and the pin state decides whether it is to be fetched
  // or freed.
  if ((entry.attributes & attr::kReparsePoint) == 0) {
    result.plain_files.insert(path);
    return;
  }
  if (entry.attributes & attr::kNotHydratedMask) {
    result.dehydrated.insert(path);
    if (pin == PinState::Pinned) result.to_hydrate.push_back(path);
  } else if (pin == PinState::Unpinned) {
    result.to_dehydrate.push_back(path);
  }
}

// Where a walk puts what it finds, and whom it tells of recently changed files.
struct WalkInto {
  ScanResult& result;
  const Rules& rules;
  RecentFiles* recent;
  std::uint64_t recent_since;
};

void record_file(const FolderListing& listing, std::uint32_t& folder, const ListedEntry& entry, const std::string& path,
                 PinState handed_down, bool sync_roots, WalkInto& into) {
  ScanResult& result = into.result;
  // The file's own pin state wins over the one handed down from its folders.
  if (sync_roots) {
    PinState own = own_pin_state(entry.attributes);
    record_placeholder_state(entry, path, own != PinState::None ? own : handed_down, result);
  }
  // A folder is kept once, when its first file is found.
  if (folder == kNoFolderYet) folder = result.files.add_folder(listing.folder().native());
  // The offer uses the path number record gives, and builds the on-disk path only for a file whose
  // status changed at or after the time since() gave.
  const LocalFiles::Index index = result.files.record(path, entry.name, folder, entry.size, entry.mtime);
  if (into.recent != nullptr && entry.ctime >= into.recent_since) {
    into.recent->offer(index, path, LocalFact{result.files.disk_path(index), entry.size, entry.mtime});
  }
}

void walk_tree(FolderListing& listing, const std::string& parent, WalkInto& into, PinState pin);

void enter_folder(FolderListing& listing, const ListedEntry& entry, std::string path, PinState handed_down,
                  bool sync_roots, WalkInto& into) {
  ScanResult& result = into.result;
  PinState own = own_pin_state(entry.attributes);
  // The unpinned folder is listed for a pin reset before its subfolder is opened, so it is listed
  // even when the open fails.
  if (sync_roots && own == PinState::Unpinned) result.pin_reset.push_back(path);
  auto sub = listing.open_subfolder(entry.name);
  if (!sub) {
    // Gone since it was listed: simply not there.
    if (sub.error().os_code == ENOENT) return;
    note_unusable(result, std::move(path), shown::folder_unopened);
    return;
  }
  result.folders.insert(path);
  walk_tree(**sub, path, into, own != PinState::None ? own : handed_down);
}

void walk_tree(FolderListing& listing, const std::string& parent, WalkInto& into, PinState pin) {
  ScanResult& result = into.result;
  const Rules& rules = into.rules;
  // Asked once per listing; every file and folder directly in it uses the answer.
  const bool sync_roots = listing.reports_placeholders();
  ListedEntry entry;
  std::string path;
  // Local to each listing, so each folder gets at most one number, shared by all of its files.
  std::uint32_t folder = kNoFolderYet;
  for (;;) {
    auto more = listing.next(entry);
    // A failed read of an entry marks this folder untouchable and the loop asks for the next
    // entry; a read that reports no more entries ends the walk of this listing.
    if (!more) {
      result.untouchable.push_back(parent);
      continue;
    }
    if (!*more) return;

    // Most names are ASCII, so valid UTF-8 and NFC already: no check and no copy for them.
    const bool ascii = is_ascii(entry.name);
    // An invalid name is noted under a repaired form, so the note has a readable path; the entry
    // itself is skipped.
    if (!ascii && !is_valid_utf8(entry.name)) {
      note_unusable(result, joined_relative(parent, to_valid_utf8(entry.name)), shown::bad_name);
      continue;
    }
    // Ignored names go before normalization and before any rule or validity check, so they never
    // show as odd.
    if (is_ignored_name(entry.name)) continue;
    std::string composed;
    std::string_view name = entry.name;
    if (!ascii) {
      // composed holds the NFC copy and name views it. Only a name whose NFC form differs from its
      // listed bytes tells the table that paths may repeat: a name listed as "e" plus a combining
      // accent becomes one precomposed character.
      name = composed = to_nfc(entry.name);
      if (composed != entry.name) result.files.note_composed_name();
    }
    join_relative(path, parent, name);
    // Links, junction-like entries and special files are never synced.
    if (entry.is_name_surrogate()) continue;
    const bool is_file = !entry.is_dir();
    if (rule_skips(rules, name, is_file)) continue;
    // Rules come first, so a name a rule skips is never reported as bad.
    if (!is_valid_name(name) || path.size() > kMaxPathBytes) {
      note_unusable(result, path, shown::bad_name);
      continue;
    }
    if (is_file) {
      record_file(listing, folder, entry, path, pin, sync_roots, into);
    } else {
      enter_folder(listing, entry, path, pin, sync_roots, into);
    }
  }
}

}  // namespace

Result<ScanResult> scan_local(const fs::path& root, const Rules& rules, FolderLister& lister, const ScanSize& expect,
                              RecentFiles* recent) {
  ScanResult result;
  result.files = LocalFiles(root);
  result.files.expect(expect);
  auto listing = lister.open(root);
  if (!listing) return fail(listing.error());
  // The root is walked with the empty relative path and no pin handed down; once its listing is
  // open the scan always succeeds.
  walk_local_tree(**listing, "", result, rules, PinState::None, recent);
  return result;
}

void walk_local_tree(FolderListing& listing, const std::string& parent, ScanResult& result, const Rules& rules,
                     PinState pin, RecentFiles* recent) {
  // since() is read once, before the walk, and the same time holds for every file offered.
  WalkInto into{result, rules, recent, recent != nullptr ? recent->since() : 0};
  walk_tree(listing, parent, into, pin);
  // Paths recorded without a lookup are taken into it at once.
  result.files.index_paths();
}

bool is_system_litter_name(std::string_view name) {
  return name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini" || name == "Icon\r" ||
         (name.size() >= 2 && name.starts_with("._"));
}

bool is_ignored_name(std::string_view name) {
  // An empty name is not ignored here; is_valid_name refuses it itself.
  if (name.empty()) return false;
  return name.starts_with('.') || name.starts_with("~$") || is_system_litter_name(name);
}

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // Ignored names count as invalid too, so is_valid_path refuses any path with a hidden or litter
  // part.
  if (name == "." || name == ".." || is_ignored_name(name)) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

bool is_valid_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  std::size_t start = 0;
  for (;;) {
    // Every part between slashes must be a valid name, so "a//b" and a leading or trailing slash
    // give an empty part and fail.
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_valid_name(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<LocalStat> stat_local(FileSystem& disk, const fs::path& path) {
  auto facts = disk.entry_at(path);
  // Missing, unreadable and non-file entries all give none, and callers cannot tell them apart.
  if (!facts || facts->kind != EntryKind::File) return std::nullopt;
  return LocalStat{facts->size, facts->mtime};
}

fs::path local_path(const fs::path& root, std::string_view relative) {
  fs::path out = root;
  if (relative.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // One bad part makes the whole result empty, not just that part dropped.
    if (part == "." || part == ".." || part.find('\0') != std::string_view::npos) return {};
    out /= fs::path(part);
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool local_unchanged(FileSystem& disk, const LocalFact& fact) {
  auto now = stat_local(disk, fact.path);
  // Both size and mtime must match; a file that is gone counts as changed.
  return now && now->size == fact.size && now->mtime == fact.mtime;
}

bool local_as_planned(FileSystem& disk, const fs::path& root, std::string_view relative,
                      const std::optional<LocalFact>& fact) {
  if (fact) return local_unchanged(disk, *fact);
  fs::path target = local_path(root, relative);
  // An empty target, from a refused relative path, counts as nothing there.
  return target.empty() || !disk.something_at(target);
}

std::vector<std::string> parent_folders(std::string_view path) {
  std::vector<std::string> parents;
  // Each slash gives the prefix before it: "a" gives none, and "a/b/" gives "a" and "a/b".
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    parents.emplace_back(path.substr(0, slash));
  }
  return parents;
}

std::uint64_t file_change_clock_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return unix_nanos(now);
}

bool is_settled(std::uint64_t unix_nanos, const Clock& clock) {
  // A clock before 1970 counts as 0. A write at 1,000,000,000 ns with now at 3,000,000,000 is
  // exactly two seconds old and settled; a write time later than now gives a negative age and is
  // not.
  std::int64_t now = std::max<std::int64_t>(clock.unix_nanos(), 0);
  return now - static_cast<std::int64_t>(unix_nanos) >= kSettleNanos;
}

}  // namespace vostal
