// The fake drive's content model and change log.
#include "fake_drive/drive_model.h"

#include <algorithm>

#include "fake_drive/hashing.h"

namespace vostal::fake {
namespace {

// Lists every proper prefix that ends before a '/'. For example, "a/b/c" gives {"a", "a/b"} and
// "a" gives nothing.
std::vector<std::string> ancestors(const std::string& path) {
  std::vector<std::string> out;
  for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
    out.push_back(path.substr(0, at));
  }
  return out;
}

// The path must be strictly longer than the folder and have a '/' right after it. For example,
// "a/b" is inside "a", but "ab" and "a" are not.
bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

bool is_drive_path(const std::string& path) {
  // A valid path has at most 4096 bytes. Every '/'-separated name must be non-empty, not "." or
  // "..", and free of NUL, so "/a", "a/" and "a//b" all fail.
  if (path.empty() || path.size() > 4096) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

nlohmann::json entry_json(const FileInfo& info) {
  return {{"id", info.id}, {"path", info.path}, {"size", info.size}, {"mtime", info.mtime}, {"sha", info.sha}};
}

// All kinds share one counter, so ids stay unique across kinds. For example, a first file gets
// "f1" and a later upload might get "u2".
std::string DriveModel::new_id(const char* kind) { return std::string(kind) + std::to_string(next_id_++); }

void DriveModel::append(std::string kind, const FileInfo& info, std::optional<std::string> was) {
  ChangeRecord record;
  // Pre-incrementing head_ gives each record a number larger than every one before it, even across
  // a reset_feed gap. changes_after's binary search depends on that order.
  record.n = ++head_;
  record.kind = std::move(kind);
  record.id = info.id;
  record.path = info.path;
  record.was = std::move(was);
  // A delete record carries no file, so the feed writes no mtime, sha or size for it.
  if (record.kind != "delete") record.file = info;
  log_.push_back(std::move(record));
}

FileInfo DriveModel::put(const std::string& path, std::string bytes, double mtime) {
  // operator[] creates an empty entry for a new path; its empty id is what marks the file as new.
  StoredFile& stored = files_[path];
  if (stored.info.id.empty()) {
    stored.info.id = new_id("f");
    stored.info.path = path;
    paths_[stored.info.id] = path;
  }
  // The old size is taken off before the new one is added. For example, with 100 bytes used, an
  // old size of 30 and a new size of 50, used_ becomes 120. A put that rewrites the same bytes is
  // still logged.
  used_ = used_ - stored.info.size + bytes.size();
  stored.info.size = bytes.size();
  stored.info.sha = sha256_hex(bytes);
  stored.info.mtime = mtime;
  stored.bytes = std::make_shared<const std::string>(std::move(bytes));
  append("put", stored.info, std::nullopt);
  return stored.info;
}

bool DriveModel::remove(const std::string& path) {
  auto found = files_.find(path);
  if (found == files_.end()) return false;
  FileInfo info = found->second.info;
  used_ -= info.size;
  paths_.erase(info.id);
  files_.erase(found);
  append("delete", info, std::nullopt);
  return true;
}

bool DriveModel::move(const std::string& from, const std::string& to) {
  auto found = files_.find(from);
  // Only a file at the target blocks the move here; checking folders at the target is left to the
  // caller.
  if (found == files_.end() || files_.count(to) != 0) return false;
  StoredFile moved = std::move(found->second);
  files_.erase(found);
  moved.info.path = to;
  // The id stays the same, so by_id follows the file to its new path. The record's "was" keeps the
  // old path.
  paths_[moved.info.id] = to;
  FileInfo info = moved.info;
  files_.emplace(to, std::move(moved));
  append("move", info, from);
  return true;
}

// Only marks the folder; nothing is appended to the log, so the feed does not see the folder.
void DriveModel::make_folder(const std::string& path) { explicit_folders_.insert(path); }

bool DriveModel::remove_empty_folder(const std::string& path) {
  // ancestors(path + "/") includes path itself. For "a/b" it adds "a" and "a/b", and "a/b" is then
  // erased, so the parents remain folders after the last thing inside them is gone. The folder is
  // also dropped from the computers list.
  for (const auto& parent : ancestors(path + "/")) explicit_folders_.insert(parent);
  explicit_folders_.erase(path);
  std::erase(computers, path);
  return true;
}

void DriveModel::add_computer(const std::string& name) {
  explicit_folders_.insert(name);
  if (std::find(computers.begin(), computers.end(), name) == computers.end()) computers.push_back(name);
}

const StoredFile* DriveModel::at(const std::string& path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

std::shared_ptr<const std::string> DriveModel::content(const StoredFile& file) const {
  // Bytes are read only on first use, and kept only when their length matches the recorded size.
  // If the read fails, null is returned and the read is tried again next time; the mutable member
  // holds the cached bytes.
  if (!file.bytes && kept_.read) {
    auto bytes = kept_.read(file.info.sha);
    if (bytes && bytes->size() == file.info.size) file.bytes = std::make_shared<const std::string>(std::move(*bytes));
  }
  return file.bytes;
}

const StoredFile* DriveModel::by_id(const std::string& id) const {
  auto found = paths_.find(id);
  return found == paths_.end() ? nullptr : at(found->second);
}

bool DriveModel::is_folder(const std::string& path) const {
  if (explicit_folders_.count(path) != 0) return true;
  // Looks only at the first file path and the first explicit folder that sort right after path,
  // and asks whether that one lies inside it.
  auto after = files_.upper_bound(path);
  if (after != files_.end() && inside(after->first, path)) return true;
  auto folder = explicit_folders_.upper_bound(path);
  return folder != explicit_folders_.end() && inside(*folder, path);
}

bool DriveModel::folder_has_content(const std::string& path) const {
  auto after = files_.upper_bound(path);
  if (after != files_.end() && inside(after->first, path)) return true;
  auto folder = explicit_folders_.upper_bound(path);
  return folder != explicit_folders_.end() && inside(*folder, path);
}

bool DriveModel::blocked_by_file(const std::string& path) const {
  if (files_.count(path) != 0) return true;
  for (const auto& parent : ancestors(path)) {
    if (files_.count(parent) != 0) return true;
  }
  return false;
}

// Collects the explicit folders plus every ancestor of folders and files. The set removes
// duplicates and returns them in path order.
std::vector<std::string> DriveModel::folders() const {
  std::set<std::string> all(explicit_folders_.begin(), explicit_folders_.end());
  for (const auto& folder : explicit_folders_) {
    for (auto& parent : ancestors(folder)) all.insert(std::move(parent));
  }
  for (const auto& [path, file] : files_) {
    for (auto& parent : ancestors(path)) all.insert(std::move(parent));
  }
  return {all.begin(), all.end()};
}

std::vector<FileInfo> DriveModel::files() const {
  std::vector<FileInfo> out;
  out.reserve(files_.size());
  for (const auto& [path, file] : files_) out.push_back(file.info);
  return out;
}

std::vector<FileInfo> DriveModel::files_after(const std::string& after, std::size_t limit) const {
  std::vector<FileInfo> out;
  // upper_bound leaves out `after` itself, so a page never repeats the previous page's last file.
  for (auto it = after.empty() ? files_.begin() : files_.upper_bound(after); it != files_.end() && out.size() < limit;
       ++it) {
    out.push_back(it->second.info);
  }
  return out;
}

std::span<const ChangeRecord> DriveModel::changes_after(std::int64_t cursor, std::size_t limit, bool& more) const {
  // Finds the first record numbered above the cursor. For example, with records 5–9, a cursor of 6
  // and a limit of 2, it returns 7 and 8 and sets more.
  auto first = std::upper_bound(log_.begin(), log_.end(), cursor,
                                [](std::int64_t n, const ChangeRecord& record) { return n < record.n; });
  const std::size_t left = static_cast<std::size_t>(log_.end() - first);
  more = left > limit;
  // The span points straight into log_, so any append or clear makes it invalid.
  return {std::to_address(first), std::min(left, limit)};
}

// The feed forgets everything so far: the head jumps past a gap so that the
// cursor of a fresh listing is valid while every older one is not.
void DriveModel::reset_feed() {
  // For example, a head of 7 becomes 8 with the floor at 8, so cursor 7 is now unknown. The next
  // record appended will be 9.
  ++head_;
  floor_ = head_;
  log_.clear();
}

// Uploads, misbehaviour, changes_page and file bytes are not saved; files are saved by their
// metadata only.
nlohmann::json DriveModel::to_json() const {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, file] : files_) files.push_back(entry_json(file.info));
  nlohmann::json log = nlohmann::json::array();
  for (const auto& record : log_) {
    nlohmann::json item = {{"n", record.n}, {"kind", record.kind}, {"id", record.id}, {"path", record.path}};
    if (record.was) item["was"] = *record.was;
    if (record.file) item["file"] = entry_json(*record.file);
    log.push_back(std::move(item));
  }
  return {{"files", files},  {"folders", explicit_folders_}, {"computers", computers}, {"log", log},    {"head", head_},
          {"floor", floor_}, {"next_id", next_id_},          {"quota", quota},         {"piece", piece}};
}

void DriveModel::from_json(const nlohmann::json& state, KeptContents kept) {
  kept_ = std::move(kept);
  for (const auto& item : state.at("files")) {
    StoredFile stored;
    stored.info = {item.at("id"), item.at("path"), item.at("size"), item.at("sha"), item.at("mtime")};
    // A missing size is an empty optional, which compares unequal to any size, so a file whose
    // content is gone or has the wrong length is dropped together with its id mapping.
    if (kept_.size(stored.info.sha) != stored.info.size) continue;  // a lost blob drops its file
    paths_[stored.info.id] = stored.info.path;
    StoredFile& kept = files_[stored.info.path];
    // This adjusts used_ in case a path is already present, which keeps the byte total right
    // without clearing files_ first.
    used_ = used_ - kept.info.size + stored.info.size;
    kept = std::move(stored);
  }
  explicit_folders_ = state.at("folders").get<std::set<std::string>>();
  computers = state.at("computers").get<std::vector<std::string>>();
  for (const auto& item : state.at("log")) {
    ChangeRecord record{item.at("n"), item.at("kind"), item.at("id"), item.at("path"), std::nullopt, std::nullopt};
    if (item.contains("was")) record.was = item["was"].get<std::string>();
    if (item.contains("file")) {
      const auto& f = item["file"];
      record.file = FileInfo{f.at("id"), f.at("path"), f.at("size"), f.at("sha"), f.at("mtime")};
    }
    log_.push_back(std::move(record));
  }
  head_ = state.at("head");
  floor_ = state.at("floor");
  // Restoring next_id_ keeps new ids from colliding with the ids of saved files.
  next_id_ = state.at("next_id");
  quota = state.at("quota");
  piece = state.at("piece");
}

}  // namespace vostal::fake
