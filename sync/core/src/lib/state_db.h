// A synced folder's state database (state.db): the last synced state of every file,
// the drive's listing as last seen, the folders on both sides, and named values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ground/error.h"
#include "lib/folder_sums.h"
#include "lib/remote_entry.h"
#include "lib/sqlite_handle.h"

namespace vostal {

// One file as it was when last in step on both sides.
struct BaseEntry {
  std::string path;
  std::string id;
  std::string sha;  // SHA-256, lowercase hexadecimal
  std::uint64_t size = 0;
  std::int64_t lmtime = 0;  // local last-write time, nanoseconds since the Unix epoch

  bool operator==(const BaseEntry&) const = default;
};

// A file's last synced state still to be recorded: the drive's id at its path is looked up
// as it is written. The texts are the caller's.
struct BaseRecord {
  std::string_view path;
  std::string_view sha;
  std::uint64_t size = 0;
  std::int64_t lmtime = 0;
};

// A row of table base while it is read: the texts are SQLite's own and valid only
// until the next row, so a reader copies what it keeps.
struct BaseRowView {
  std::string_view path;
  std::string_view id;
  std::string_view sha;
  std::uint64_t size = 0;
  std::int64_t lmtime = 0;
  std::int64_t rowid = 0;
};

// A row of table remote while it is read, likewise.
struct RemoteRowView {
  std::string_view id;
  std::string_view path;
  std::uint64_t size = 0;
  double mtime = 0;
  std::optional<std::string_view> sha;
  std::int64_t rowid = 0;
};

// Where tables base and remote stand: equal stamps, taken one after the other, mean no
// row of either changed in between, by this connection or any other.
struct RowsStamp {
  std::uint64_t own_writes = 0;   // this connection's writes to base and remote
  std::int64_t data_version = 0;  // SQLite's count of other connections' commits

  bool operator==(const RowsStamp&) const = default;
};

// The rows of base and remote this connection wrote since the log was started, by rowid
// (a row written twice may be named twice). A write that cannot be told row by row, or
// too many, leave the log incomplete: then only reading every row tells the tables.
struct RowsLog {
  std::vector<std::int64_t> base;
  std::vector<std::int64_t> remote;
  std::uint64_t writes = 0;  // writes counted since the start, as the stamp counts them
  bool complete = true;
};

// One open connection to one state.db. Used by one thread at a time; every
// operation prepares its statement, runs it and releases it before returning.
class StateDb {
 public:
  explicit StateDb(SqliteConnection conn) : conn_(std::move(conn)) {}

  // Named values.
  Result<std::optional<std::string>> meta_get(std::string_view k);
  // A value upserts the key; std::nullopt removes it.
  Result<void> meta_set(std::string_view k, std::optional<std::string_view> v);
  // The change-feed position; none when absent or not a signed 64-bit decimal.
  Result<std::optional<std::int64_t>> cursor_get();
  Result<void> cursor_set(std::int64_t n);

  // The drive's listing.
  Result<void> remote_upsert(const RemoteEntry& entry);
  Result<std::optional<RemoteEntry>> remote_by_id(std::string_view id);
  // The row of each id, in order, through one statement: none where the id has no row.
  Result<std::vector<std::optional<RemoteEntry>>> remote_by_ids(const std::vector<std::string_view>& ids);
  Result<std::optional<RemoteEntry>> remote_by_path(std::string_view path);
  Result<std::vector<RemoteEntry>> remote_all();
  // Every row handed to `take` as it is read, so a caller fills its own tables
  // without a list or a string per text in between.
  Result<void> remote_each(const std::function<void(const RemoteRowView&)>& take);
  // The rows at these rowids, each handed to `take` with its rowid: null where no row is.
  Result<void> remote_at(const std::vector<std::int64_t>& rowids,
                         const std::function<void(std::int64_t, const RemoteRowView*)>& take);
  Result<void> remote_delete_path(std::string_view path);
  Result<void> remote_delete_id(std::string_view id);
  // Replaces the whole listing in one transaction: all rows or none.
  Result<void> remote_replace_all(const std::vector<RemoteEntry>& entries);
  // The same for `count` rows given one at a time by `row`, whose texts need last only
  // until the next call.
  Result<void> remote_replace_all(std::size_t count, const std::function<RemoteRowView(std::size_t)>& row);

  // The last synced state.
  Result<std::vector<BaseEntry>> base_all();
  Result<void> base_each(const std::function<void(const BaseRowView&)>& take);
  Result<void> base_at(const std::vector<std::int64_t>& rowids,
                       const std::function<void(std::int64_t, const BaseRowView*)>& take);
  Result<std::optional<BaseEntry>> base_by_path(std::string_view path);
  Result<void> base_upsert(const BaseEntry& entry);
  // Every entry in one transaction: all rows or none.
  Result<void> base_upsert_all(const std::vector<BaseEntry>& entries);
  // For each record whose path table remote holds, the base row base_upsert writes with the
  // id of that remote row; all in one transaction, all rows or none. Gives the id used for
  // each record, empty where remote has no row at the path and nothing was written.
  Result<std::vector<std::string>> base_record_all(const std::vector<BaseRecord>& records);
  Result<void> base_delete(std::string_view path);

  // Folders on both sides.
  Result<std::set<std::string>> dirs_all();
  Result<void> dirs_add(std::string_view path);
  Result<void> dirs_remove(std::string_view path);

  // The drive's folder sums (lib/folder_sums.h). Table folder_sums keeps them once
  // `keep_folder_sums` has counted them; each write to remote changes them in its own
  // transaction, so the kept sums are always the listing's. A sum that can no longer be
  // changed (one at the largest count, of which a file is removed) drops them all until
  // they are counted again.
  // The kept sums, or, when none are kept, those counted from every row of remote; in byte
  // order of the paths.
  Result<FolderSumList> folder_sums();
  // Counts every row of remote and keeps the sums, unless they are kept already.
  Result<void> keep_folder_sums();

  // How many rows tables base and remote hold.
  Result<std::pair<std::size_t, std::size_t>> rows_counts();

  // Taken before reading rows, a stamp that still holds later says the rows read are
  // the tables' rows.
  Result<RowsStamp> rows_stamp();
  // What this connection wrote since the log was last started, which is with the stamp
  // of rows about to be read.
  const RowsLog& rows_log() const { return log_; }
  void start_rows_log() { log_ = RowsLog{}; }

 private:
  // Counted before every write to base or remote, whether it lands or not; the log is
  // left incomplete until the write has named its rows.
  void count_rows_write();
  // The write named every row it changed.
  void rows_logged();
  // Removes the rows of remote that `where` selects, in one transaction with the kept
  // folder sums.
  Result<void> delete_remote_rows(std::string_view where, std::initializer_list<std::string_view> texts);
  // Names the rows a query of rowids returns. A write names the rows it is about to remove
  // before it runs, and the rows it inserted or updated after: the statements keep to what
  // SQLite 3.24 runs, which has no RETURNING.
  Result<void> name_rows(SqliteStatement& rowids_query, std::vector<std::int64_t>& rowids);
  Result<void> name_rows_with_texts(std::string_view rowids_query, std::initializer_list<std::string_view> texts,
                                    std::vector<std::int64_t>& rowids);
  // Removes the rows `where` selects, naming them first.
  Result<void> delete_naming_rows(std::string_view table, std::string_view where,
                                  std::initializer_list<std::string_view> texts, std::vector<std::int64_t>& rowids);

  SqliteConnection conn_;
  std::uint64_t rows_writes_ = 0;
  RowsLog log_;
  bool log_was_complete_ = true;  // before the write under way
};

// Creates the folder when missing (Io on failure), opens or creates state.db in
// it and makes sure its tables exist (Db on failure).
Result<StateDb> open_state_db(const std::filesystem::path& folder);

}  // namespace vostal
