// The rows of tables base and remote as a plan reads them, in compact tables: each text
// kept once in one arena behind its length, so that a row names it with one pointer; a
// SHA-256 as its 32 bytes; the drive row at a path sharing the id and hash texts of the
// base row there when they are the same. The Session keeps the latest rows read between
// turns with the stamp taken before reading them, so a turn whose tables have not
// changed since reads no row, and one after the Session's own writes reads again only
// the rows those wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"
#include "lib/path_table.h"
#include "lib/state_db.h"
#include "lib/text_arena.h"

namespace vostal {

// A text kept in an arena behind its length: one pointer tells both.
class KeptText {
 public:
  KeptText() = default;
  static KeptText of(std::string_view text, TextArena& arena);

  std::string_view view() const;
  // The bytes the text takes in the arena, its length included.
  std::size_t kept_bytes() const;
  bool same_place(const KeptText& other) const { return record_ == other.record_; }

 private:
  const unsigned char* record_ = nullptr;  // null: the empty text
};

// A content hash as the plan keeps it: the 32 bytes when the text is a SHA-256 in its
// usual 64 lowercase hexadecimal digits, any other text as it came, or none; kept in an
// arena and named by one pointer. Two compare equal exactly when their texts do.
class PlanSha {
 public:
  PlanSha() = default;
  static PlanSha of(std::string_view text, TextArena& arena);
  // The same hash kept in another arena.
  PlanSha copy_to(TextArena& arena) const;

  bool present() const { return record_ != nullptr; }
  std::string text() const;
  bool matches(std::string_view text) const;
  bool operator==(const PlanSha& other) const;
  // The bytes the hash takes in its arena.
  std::size_t kept_bytes() const;
  bool same_place(const PlanSha& other) const { return record_ == other.record_; }

 private:
  enum Kind : unsigned char { kHash = 1, kText = 2 };
  std::string_view stored_text() const;

  const unsigned char* record_ = nullptr;  // the kind, then the 32 bytes or the text behind its length
};

// A row of table base.
struct BaseRow {
  KeptText id_text;
  PlanSha sha;
  std::uint64_t size = 0;
  std::int64_t lmtime = 0;

  std::string_view id() const { return id_text.view(); }
};

// A row of table remote, with what the plan reads of it.
struct RemoteRow {
  KeptText id_text;
  PlanSha sha;  // none while the drive takes the file in
  std::uint64_t size = 0;

  std::string_view id() const { return id_text.view(); }
};

class ResidentRows {
 public:
  using Index = PathTable::Index;
  static constexpr Index kNone = PathTable::kNone;

  ResidentRows() = default;
  ResidentRows(const ResidentRows&) = delete;
  ResidentRows& operator=(const ResidentRows&) = delete;

  // Every row of both tables, with the stamp taken before the first was read; the
  // connection's log of written rows starts there.
  static Result<std::shared_ptr<ResidentRows>> read(StateDb& db);

  // Rows in the order read; base rows first. The texts stay in this object's arena.
  void add_base(const BaseRowView& row);
  void add_remote(const RemoteRowView& row);

  // Brings the rows to where the tables stand at `now` by reading again only the rows
  // the connection logged since these were read. False when the log cannot tell (another
  // connection wrote, a write named no rows, too many rows were written): then these rows are no
  // longer the tables' rows, whatever they hold, and every row must be read again. Never
  // while a plan reads these rows.
  Result<bool> catch_up(StateDb& db, const RowsStamp& now);
  // Keeps the live rows alone, in their order, with their texts in a new arena: what
  // rows changed or removed since the reading left behind is given back. Catching up
  // does it once that is more than an eighth of what the rows hold.
  void compact();

  // Every path of either table, numbered in the order first read. A path written since
  // may be numbered a second time.
  std::size_t path_count() const { return paths_.size(); }
  std::string_view path(Index index) const { return paths_[index].view(); }
  // The rows in the tables' order, each with its path's number; a row removed since it
  // was read stays in its place with the path number kNone.
  const std::vector<BaseRow>& base() const { return base_.rows; }
  const std::vector<RemoteRow>& remote() const { return remote_.rows; }
  Index base_path(std::size_t row) const { return base_.paths[row]; }
  Index remote_path(std::size_t row) const { return remote_.paths[row]; }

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
  // A row caught up at a rowid that falls between held ones (the rows past it were removed,
  // so the table gave their rowids out again): where it goes among the rows as held before
  // the catching up.
  template <class Row>
  struct Between {
    std::size_t at;
    std::int64_t rowid;
    Index path;
    Row row;
  };
  // One table's rows: the facts, the path of each and where each rowid is.
  template <class Row>
  struct Table {
    std::vector<Row> rows;
    std::vector<Index> paths;
    std::vector<RowidRun> runs;
    std::vector<Between<Row>> between;  // while catching up only
  };
  // Finds a path's number by its text while rows are read, so that both tables' rows at
  // one path name it once; dropped once they are, since rows written later may number
  // a path again.
  struct PathSlot {
    std::uint32_t hash;
    Index index;
  };

  // Texts a row being kept may share rather than keep again: those of the base row at
  // the same path, or of the row it replaces.
  struct Near {
    const KeptText* id = nullptr;
    const PlanSha* sha = nullptr;
  };
  template <class Row>
  static Near near_of(const Row* row) {
    return row ? Near{&row->id_text, &row->sha} : Near{};
  }

  // Where a rowid is among the rows: the row holding it, or where a row of that rowid
  // would go (rows when past every held one). Rowids grow with the rows.
  struct RowidPlace {
    std::size_t row;
    bool held;
  };
  static RowidPlace place_of_rowid(const std::vector<RowidRun>& runs, std::size_t rows, std::int64_t rowid);
  // Notes the rowid of a row added after `rows` others.
  void note_rowid(std::vector<RowidRun>& runs, std::size_t rows, std::int64_t rowid);
  // The path's number: the one it has where paths are still found by text, else a new one.
  Index path_number(std::string_view path);
  void grow_lookup();
  void drop_lookup();
  // The base row at a path while the rows are first read, or null.
  const BaseRow* base_at_path(Index path) const;

  KeptText keep_id(std::string_view id, const KeptText* near);
  PlanSha keep_sha(std::optional<std::string_view> sha, const PlanSha* near);
  BaseRow row_of(const BaseRowView& row, Near near);
  RemoteRow row_of(const RemoteRowView& row, Near near);
  // Texts a row changed in place may share: its old ones, or a drive row those of the
  // base row at its path.
  Near near_in_place(const BaseRow& old, Index path) const;
  Near near_in_place(const RemoteRow& old, Index path) const;
  // A row that comes after every row held, as a reading of the table would give it.
  template <class Row>
  void append(Table<Row>& table, std::int64_t rowid, Index path, const Row& row);
  // One logged row as it stands now (null: gone): false where it cannot be placed.
  template <class Row, class View>
  bool put(Table<Row>& table, std::int64_t rowid, const View* row);
  // Moves the rows caught up between held ones into their places, all in one pass.
  template <class Row>
  static void place_between(Table<Row>& table);
  // Whether what changed since the reading leaves more behind than compacting costs.
  bool worth_compacting() const;

  std::vector<KeptText> paths_;
  std::vector<PathSlot> lookup_;  // a power of two of them, index kNone where empty
  bool looking_up_ = true;        // paths are found by text
  Table<BaseRow> base_;
  Table<RemoteRow> remote_;
  // Paths, ids and hashes, in blocks small enough that the last one's unused end is
  // little beside the rows of a small folder.
  TextArena texts_{std::size_t{64} << 10};
  RowsStamp stamp_;
  bool in_rowid_order_ = true;  // every row added after one of a lower rowid
  std::size_t read_bytes_ = 0;  // text bytes kept when the rows were read or compacted
  std::size_t gone_rows_ = 0;   // rows removed since, whose places stay
};

}  // namespace vostal
