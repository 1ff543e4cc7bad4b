// The rows of tables base and remote as a plan reads them, in compact tables: each path
// once in a path table, the texts in one arena and each SHA-256 as its 32 bytes. The
// Session keeps the latest rows read between turns with the stamp taken before reading
// them, so a turn whose tables have not changed since reads no row, and one after the
// Session's own writes reads again only the rows those wrote.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"
#include "lib/path_table.h"
#include "lib/state_db.h"
#include "lib/text_arena.h"

namespace vostal {

// A content hash as the plan keeps it: the 32 bytes when the text is a SHA-256 in its
// usual 64 lowercase hexadecimal digits, any other text as it came, or none. Two compare
// equal exactly when their texts do.
class PlanSha {
 public:
  PlanSha() = default;
  // The text is kept in the arena when it is not a usual SHA-256.
  static PlanSha of(std::string_view text, TextArena& arena);

  bool present() const { return kind_ != Kind::None; }
  std::string text() const;
  bool matches(std::string_view text) const;
  bool operator==(const PlanSha& other) const;

 private:
  enum class Kind : std::uint8_t { None, Hash, Text };
  std::string_view stored_text() const;

  std::array<std::uint8_t, 32> bytes_{};  // Hash: the digest; Text: where the text is and its length
  Kind kind_ = Kind::None;
};

// A row of table base.
struct BaseRow {
  const char* id_text = nullptr;
  std::uint32_t id_length = 0;
  PlanSha sha;
  std::uint64_t size = 0;
  std::int64_t lmtime = 0;

  std::string_view id() const { return {id_text, id_length}; }
};

// A row of table remote, with what the plan reads of it.
struct RemoteRow {
  const char* id_text = nullptr;
  std::uint32_t id_length = 0;
  PlanSha sha;  // none while the drive takes the file in
  std::uint64_t size = 0;

  std::string_view id() const { return {id_text, id_length}; }
};

class ResidentRows {
 public:
  using Index = PathTable::Index;

  // Every row of both tables, with the stamp taken before the first was read; the
  // connection's log of written rows starts there.
  static Result<std::shared_ptr<ResidentRows>> read(StateDb& db);

  // Rows in the order read; base rows first. The texts stay in this object's arena.
  void add_base(const BaseRowView& row);
  void add_remote(const RemoteRowView& row);

  // Brings the rows to where the tables stand at `now` by reading again only the rows
  // the connection logged since these were read. False when the log cannot tell (another
  // connection wrote, a write named no rows, too much changed): then these rows are no
  // longer the tables' rows, whatever they hold, and every row must be read again. Never
  // while a plan reads these rows.
  Result<bool> catch_up(StateDb& db, const RowsStamp& now);

  // Every path of either table, numbered in the order first read.
  const PathTable& paths() const { return paths_; }
  // The rows in the tables' order, each with its path's number; a row removed since it
  // was read stays in its place with the path number kNone.
  const std::vector<BaseRow>& base() const { return base_; }
  const std::vector<RemoteRow>& remote() const { return remote_; }
  Index base_path(std::size_t row) const { return base_path_[row]; }
  Index remote_path(std::size_t row) const { return remote_path_[row]; }

  const RowsStamp& stamp() const { return stamp_; }
  // The heap these rows hold, about.
  std::size_t heap_bytes() const;

 private:
  // Rows whose rowids follow one another: the row at `row` has `rowid`, the next one
  // rowid + 1, up to the next run's first row.
  struct RowidRun {
    std::int64_t rowid;
    std::size_t row;
  };
  // The row holding a rowid, or rows (none). Rowids grow with the rows.
  static std::size_t row_of(const std::vector<RowidRun>& runs, std::size_t rows, std::int64_t rowid);
  // Notes the rowid of a row added after `rows` others.
  void note_rowid(std::vector<RowidRun>& runs, std::size_t rows, std::int64_t rowid);
  // One logged row as it stands now (null: gone): false where it cannot be placed.
  bool put_base(std::int64_t rowid, const BaseRowView* row);
  bool put_remote(std::int64_t rowid, const RemoteRowView* row);

  PathTable paths_;
  std::vector<BaseRow> base_;
  std::vector<Index> base_path_;
  std::vector<RemoteRow> remote_;
  std::vector<Index> remote_path_;
  TextArena texts_;  // ids, and shas that are not usual SHA-256 texts
  RowsStamp stamp_;
  std::vector<RowidRun> base_runs_;
  std::vector<RowidRun> remote_runs_;
  bool in_rowid_order_ = true;  // every row added after one of a lower rowid
  std::size_t stale_ = 0;       // rows changed in place or removed since read
};

}  // namespace vostal
