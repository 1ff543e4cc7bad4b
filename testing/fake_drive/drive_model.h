// The drive's content as the fake service holds it: files, folders, computer
// folders, the quota, unfinished uploads and the append-only change log.
// Not locked itself: the service calls it under its one mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fake_drive/fake_drive.h"

namespace vostal::fake {

struct StoredFile {
  FileInfo info;
  // Shared with answers still being sent, so that serving a file copies nothing. None yet for a
  // file kept from an earlier run, until its content is first asked for (DriveModel::content).
  mutable std::shared_ptr<const std::string> bytes;
};

// The contents a kept drive left, by sha: their sizes are looked at when the drive is loaded, their
// bytes read only when first asked for, so that a start with large files kept does not wait for them.
struct KeptContents {
  std::function<std::optional<std::uint64_t>(const std::string& sha)> size;
  std::function<std::optional<std::string>(const std::string& sha)> read;
};

struct Upload {
  std::string id;
  std::string path;
  std::string sha;
  std::uint64_t size = 0;
  std::optional<std::string> base;
  std::optional<double> mtime;
  std::string bytes;  // received so far
};

// What an endpoint answers: a status and a JSON body.
struct Answer {
  Answer() = default;
  Answer(int status_, nlohmann::json body_) : status(status_), body(std::move(body_)) {}

  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  // The body as JSON text already written, sent in place of `body` when not empty.
  std::string text;
};

bool is_drive_path(const std::string& path);
nlohmann::json entry_json(const FileInfo& info);

class DriveModel {
 public:
  // Content changes; each appends to the change log.
  FileInfo put(const std::string& path, std::string bytes, double mtime);
  bool remove(const std::string& path);
  bool move(const std::string& from, const std::string& to);
  void make_folder(const std::string& path);
  bool remove_empty_folder(const std::string& path);
  void add_computer(const std::string& name);

  // Reading.
  const StoredFile* at(const std::string& path) const;
  // The file's bytes, read from where they are kept at their first use; none when they cannot be.
  std::shared_ptr<const std::string> content(const StoredFile& file) const;
  const StoredFile* by_id(const std::string& id) const;
  bool is_folder(const std::string& path) const;
  bool folder_has_content(const std::string& path) const;
  bool blocked_by_file(const std::string& path) const;  // a file sits at the path or above it
  std::vector<std::string> folders() const;
  std::vector<FileInfo> files() const;
  // At most `limit` files whose paths come after `after` ("" for the first), ordered by path
  // bytes: a listing page without copying the files before it.
  std::vector<FileInfo> files_after(const std::string& after, std::size_t limit) const;
  std::uint64_t used() const { return used_; }  // bytes of every file, kept as files change

  // The change log.
  std::int64_t head() const { return head_; }
  bool cursor_known(std::int64_t cursor) const { return cursor >= floor_ && cursor <= head_; }
  // At most `limit` records after the cursor, found by binary search in the ordered log:
  // a view of the log, valid until it next changes.
  std::span<const ChangeRecord> changes_after(std::int64_t cursor, std::size_t limit, bool& more) const;
  const std::vector<ChangeRecord>& log() const { return log_; }
  void reset_feed();

  std::vector<std::string> computers;
  std::uint64_t quota = 10ull << 30;
  std::uint64_t piece = 16ull << 20;
  std::size_t changes_page = 1000;
  // A broken or hostile drive, switched on by tests; never saved.
  struct Misbehaviour {
    std::size_t piece_take = 0;    // each upload piece keeps at most this many bytes; 0: all of it
    bool endless_listing = false;  // every listing page names a further, new page
    bool endless_feed = false;     // every feed answer says "more" and moves the cursor by one
    std::map<std::string, std::uint64_t> claimed_sizes;  // by path: the size listings claim
    std::uint64_t endless_pages = 0;
  } misbehaviour;
  std::map<std::string, Upload> uploads;
  std::string new_id(const char* kind);

  nlohmann::json to_json() const;
  void from_json(const nlohmann::json& state, KeptContents kept);

 private:
  void append(std::string kind, const FileInfo& info, std::optional<std::string> was);

  std::map<std::string, StoredFile> files_;   // by path
  std::map<std::string, std::string> paths_;  // id → path
  std::set<std::string> explicit_folders_;
  std::vector<ChangeRecord> log_;
  std::int64_t head_ = 0;
  std::int64_t floor_ = 0;  // cursors below it answer "reset"
  std::uint64_t next_id_ = 1;
  std::uint64_t used_ = 0;
  KeptContents kept_;
};

}  // namespace vostal::fake
