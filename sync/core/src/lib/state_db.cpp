// The state database: its schema, opened every time, and one statement per operation.
#include "lib/state_db.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "platform/private_folder.h"
#include "platform/unique_fd.h"

namespace vostal {

namespace {

// Run on every open; existing tables are left as they are (no migrations).
constexpr const char* kOpeningBatch =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    "\n             CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);"
    "\n             CREATE TABLE IF NOT EXISTS base(path TEXT PRIMARY KEY, id TEXT NOT NULL, sha TEXT NOT NULL, "
    "size INTEGER NOT NULL, lmtime INTEGER NOT NULL);"
    "\n             CREATE TABLE IF NOT EXISTS remote(id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
    "size INTEGER NOT NULL, mtime REAL NOT NULL, sha TEXT);"
    "\n             CREATE TABLE IF NOT EXISTS dirs(path TEXT PRIMARY KEY);"
    "\n             CREATE TABLE IF NOT EXISTS folder_sums(path TEXT PRIMARY KEY, size INTEGER NOT NULL, "
    "files INTEGER NOT NULL);";

constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kCursorKey = "cursor";
// Present while table folder_sums holds the sums of the rows of remote.
constexpr std::string_view kFolderSumsKey = "folder_sums";

constexpr std::string_view kRemoteColumns = "SELECT id, path, size, mtime, sha, rowid FROM remote";
constexpr std::string_view kBaseColumns = "SELECT path, id, sha, size, lmtime, rowid FROM base";

// More rows named than this cost more to read one by one than all at once.
constexpr std::size_t kMostLoggedRows = 100'000;

// Sizes are unsigned but SQLite integers are signed: store the same 64 bits.
std::int64_t size_to_column(std::uint64_t size) { return std::bit_cast<std::int64_t>(size); }
std::uint64_t size_from_column(std::int64_t value) { return std::bit_cast<std::uint64_t>(value); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> parse_cursor(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  // from_chars takes '-' itself (so the lowest value parses) but not '+'.
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<RemoteRowView> remote_view_of_row(const SqliteStatement& row) {
  RemoteRowView view;
  auto id = row.column_text_view(0);
  if (!id) return fail(std::move(id.error()));
  auto path = row.column_text_view(1);
  if (!path) return fail(std::move(path.error()));
  auto size = row.column_int64(2);
  if (!size) return fail(std::move(size.error()));
  auto mtime = row.column_double(3);
  if (!mtime) return fail(std::move(mtime.error()));
  auto sha = row.column_optional_text_view(4);
  if (!sha) return fail(std::move(sha.error()));
  auto rowid = row.column_int64(5);
  if (!rowid) return fail(std::move(rowid.error()));
  view.rowid = *rowid;
  view.id = *id;
  view.path = *path;
  view.size = size_from_column(*size);
  view.mtime = *mtime;
  view.sha = *sha;
  return view;
}

Result<RemoteEntry> remote_from_row(const SqliteStatement& row) {
  auto view = remote_view_of_row(row);
  if (!view) return fail(std::move(view.error()));
  RemoteEntry entry;
  entry.id = view->id;
  entry.path = view->path;
  entry.size = view->size;
  entry.mtime = view->mtime;
  if (view->sha) entry.sha = std::string(*view->sha);
  return entry;
}

Result<BaseRowView> base_view_of_row(const SqliteStatement& row) {
  BaseRowView view;
  auto path = row.column_text_view(0);
  if (!path) return fail(std::move(path.error()));
  auto id = row.column_text_view(1);
  if (!id) return fail(std::move(id.error()));
  auto sha = row.column_text_view(2);
  if (!sha) return fail(std::move(sha.error()));
  auto size = row.column_int64(3);
  if (!size) return fail(std::move(size.error()));
  auto lmtime = row.column_int64(4);
  if (!lmtime) return fail(std::move(lmtime.error()));
  auto rowid = row.column_int64(5);
  if (!rowid) return fail(std::move(rowid.error()));
  view.rowid = *rowid;
  view.path = *path;
  view.id = *id;
  view.sha = *sha;
  view.size = size_from_column(*size);
  view.lmtime = *lmtime;
  return view;
}

Result<BaseEntry> base_from_row(const SqliteStatement& row) {
  auto view = base_view_of_row(row);
  if (!view) return fail(std::move(view.error()));
  return BaseEntry{std::string(view->path), std::string(view->id), std::string(view->sha), view->size, view->lmtime};
}

// Binds id, path, size, mtime, sha as parameters 1 to 5.
Result<void> bind_remote(SqliteStatement& stmt, const RemoteEntry& entry) {
  if (auto r = stmt.bind_text(1, entry.id); !r) return r;
  if (auto r = stmt.bind_text(2, entry.path); !r) return r;
  if (auto r = stmt.bind_int64(3, size_to_column(entry.size)); !r) return r;
  if (auto r = stmt.bind_double(4, entry.mtime); !r) return r;
  return stmt.bind_optional_text(5, entry.sha);
}

// Binds the texts as parameters 1, 2, ...
Result<void> bind_texts(SqliteStatement& stmt, std::initializer_list<std::string_view> texts) {
  int index = 0;
  for (std::string_view text : texts) {
    if (auto r = stmt.bind_text(++index, text); !r) return r;
  }
  return {};
}

// Prepares sql, binds the texts and runs it.
Result<void> run_with_texts(const SqliteConnection& conn, std::string_view sql,
                            std::initializer_list<std::string_view> texts) {
  auto stmt = SqliteStatement::prepare(conn, sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = bind_texts(*stmt, texts); !r) return r;
  return stmt->run();
}

// Every row of a query, each read by from_row and handed to take.
template <class FromRow, class Take>
Result<void> each_row(const SqliteConnection& conn, std::string_view sql, FromRow from_row, Take take) {
  auto stmt = SqliteStatement::prepare(conn, sql);
  if (!stmt) return fail(std::move(stmt.error()));
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
    auto row = from_row(*stmt);
    if (!row) return fail(std::move(row.error()));
    take(std::move(*row));
  }
}

// Every row of a query as a list.
template <class Row, class FromRow>
Result<std::vector<Row>> query_rows(const SqliteConnection& conn, std::string_view sql, FromRow from_row) {
  std::vector<Row> rows;
  auto read = each_row(conn, sql, from_row, [&rows](Row&& row) { rows.push_back(std::move(row)); });
  if (!read) return fail(std::move(read.error()));
  return rows;
}

// The first row of a query keyed by one text, or none.
template <class Row, class FromRow>
Result<std::optional<Row>> query_one(const SqliteConnection& conn, std::string_view sql, FromRow from_row,
                                     std::string_view key) {
  auto stmt = SqliteStatement::prepare(conn, sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, key); !bound) return fail(std::move(bound.error()));
  auto found = stmt->step();
  if (!found) return fail(std::move(found.error()));
  if (!*found) return std::optional<Row>();
  auto row = from_row(*stmt);
  if (!row) return fail(std::move(row.error()));
  return std::optional<Row>(std::move(*row));
}

// One statement run for every entry, each bound by `bind`; the statement is finalized on
// return, so the caller's transaction can commit after it.
template <class Entry, class Bind>
Result<void> run_for_each(const SqliteConnection& conn, std::string_view sql, const std::vector<Entry>& entries,
                          Bind bind) {
  auto stmt = SqliteStatement::prepare(conn, sql);
  if (!stmt) return fail(std::move(stmt.error()));
  for (const Entry& entry : entries) {
    if (auto r = bind(*stmt, entry); !r) return r;
    if (auto r = stmt->run(); !r) return r;
    if (auto r = stmt->reset(); !r) return r;
  }
  return {};
}

// The row at each rowid, read by view_of_row and handed to take, or null where none is.
// One read transaction holds them all: alone, each row would begin and end one of its
// own, which costs more than finding the row.
template <class View, class ViewOfRow>
Result<void> each_at(const SqliteConnection& conn, std::string_view sql, const std::vector<std::int64_t>& rowids,
                     ViewOfRow view_of_row, const std::function<void(std::int64_t, const View*)>& take) {
  if (rowids.empty()) return {};
  auto tx = SqliteTransaction::begin_deferred(conn);
  if (!tx) return fail(std::move(tx.error()));
  {
    // Finalized before the transaction ends.
    auto stmt = SqliteStatement::prepare(conn, sql);
    if (!stmt) return fail(std::move(stmt.error()));
    for (std::int64_t rowid : rowids) {
      if (auto r = stmt->bind_int64(1, rowid); !r) return r;
      auto found = stmt->step();
      if (!found) return fail(std::move(found.error()));
      if (*found) {
        auto view = view_of_row(*stmt);
        if (!view) return fail(std::move(view.error()));
        take(rowid, &*view);
      } else {
        take(rowid, nullptr);
      }
      if (auto r = stmt->reset(); !r) return r;
    }
  }
  return tx->commit();
}

Result<std::string> text_from_row(const SqliteStatement& row) { return row.column_text(0); }

Result<std::int64_t> int64_from_row(const SqliteStatement& row) { return row.column_int64(0); }

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

// SQLite would make a new database readable by everyone. An empty file is a database it takes as
// new, and its journal files take that file's mode.
Result<void> create_private_file(const std::filesystem::path& path) {
  UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (made || errno == EEXIST) return {};
  return fail(last_os_error());
}

}  // namespace

Result<StateDb> open_state_db(const std::filesystem::path& folder) {
  // The state folder also holds the sign-in; a pair's lies inside it.
  if (auto made = make_private_folders(folder); !made) return fail(std::move(made.error()));
  if (auto made = create_private_file(folder / "state.db"); !made) return fail(std::move(made.error()));
  auto conn = SqliteConnection::open(folder / "state.db");
  if (!conn) return fail(std::move(conn.error()));
  if (auto r = conn->set_busy_timeout(kBusyTimeoutMs); !r) return fail(std::move(r.error()));
  if (auto r = conn->exec(kOpeningBatch); !r) return fail(std::move(r.error()));
  return StateDb(std::move(*conn));
}

namespace {

Result<bool> folder_sums_kept(const SqliteConnection& conn) {
  auto stmt = SqliteStatement::prepare(conn, "SELECT 1 FROM meta WHERE k=?");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, kFolderSumsKey); !r) return fail(std::move(r.error()));
  return stmt->step();
}

// Paths are the table's primary key: each comes once.
Result<FolderSumList> read_folder_sum_rows(const SqliteConnection& conn) {
  auto stmt = SqliteStatement::prepare(conn, "SELECT path, size, files FROM folder_sums ORDER BY rowid");
  if (!stmt) return fail(std::move(stmt.error()));
  FolderSumList sums;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return sums;
    auto path = stmt->column_text_view(0);
    if (!path) return fail(std::move(path.error()));
    auto size = stmt->column_int64(1);
    if (!size) return fail(std::move(size.error()));
    auto files = stmt->column_int64(2);
    if (!files) return fail(std::move(files.error()));
    sums.push_back({std::string(*path), FolderSum{size_from_column(*size), size_from_column(*files)}});
  }
}

// `write_folder_sums` inserts the rows in order of their paths into an emptied table, so
// the table's own order is theirs: read straight through, without a look-up of each row
// from the key's index. The folders a later write added come after them, and are sorted
// and merged in; so is a table in another order (a file written otherwise).
Result<FolderSumList> read_kept_folder_sums(const SqliteConnection& conn) {
  auto rows = read_folder_sum_rows(conn);
  if (!rows) return rows;
  auto by_path = [](const FolderSumRow& a, const FolderSumRow& b) { return a.path < b.path; };
  const auto unsorted = std::is_sorted_until(rows->begin(), rows->end(), by_path);
  if (unsorted != rows->end()) {
    std::sort(unsorted, rows->end(), by_path);
    std::inplace_merge(rows->begin(), unsorted, rows->end(), by_path);
  }
  return rows;
}

// Each row a query of path and size gives, as the sums count it.
template <class Take>
Result<void> each_counted_file(SqliteStatement& stmt, Take take) {
  for (;;) {
    auto more = stmt.step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
    auto path = stmt.column_text_view(0);
    if (!path) return fail(std::move(path.error()));
    auto size = stmt.column_int64(1);
    if (!size) return fail(std::move(size.error()));
    take(*path, size_from_column(*size));
  }
}

// Reads only the two columns the sums need.
Result<FolderSums> count_folder_sums(const SqliteConnection& conn) {
  auto stmt = SqliteStatement::prepare(conn, "SELECT path, size FROM remote");
  if (!stmt) return fail(std::move(stmt.error()));
  FolderSumsCounter counter;
  auto counted = each_counted_file(*stmt, [&](std::string_view path, std::uint64_t size) { counter.add(path, size); });
  if (!counted) return fail(std::move(counted.error()));
  return counter.take();
}

Result<void> drop_kept_folder_sums(const SqliteConnection& conn) {
  return run_with_texts(conn, "DELETE FROM meta WHERE k=?", {kFolderSumsKey});
}

Result<void> write_folder_sums(const SqliteConnection& conn, const FolderSums& sums) {
  if (auto r = run_with_texts(conn, "DELETE FROM folder_sums", {}); !r) return r;
  auto stmt = SqliteStatement::prepare(conn, "INSERT INTO folder_sums(path, size, files) VALUES(?,?,?)");
  if (!stmt) return fail(std::move(stmt.error()));
  for (const auto& [path, sum] : sums) {
    if (auto r = stmt->bind_text(1, path); !r) return r;
    if (auto r = stmt->bind_int64(2, size_to_column(sum.size)); !r) return r;
    if (auto r = stmt->bind_int64(3, size_to_column(sum.files)); !r) return r;
    if (auto r = stmt->run(); !r) return r;
    if (auto r = stmt->reset(); !r) return r;
  }
  return run_with_texts(conn, "INSERT OR REPLACE INTO meta(k, v) VALUES(?, '1')", {kFolderSumsKey});
}

// One file of the listing: what its folders' sums count of it.
struct CountedFile {
  std::string path;
  std::uint64_t size = 0;
};

// The kept folder sums carried through one write to remote, in the write's transaction:
// the files the write removes or replaces leave their folders' sums and the files it
// writes join them. Where a sum cannot say what is left, the sums are no longer kept, and
// the next reader counts them from the listing.
class KeptSumsChange {
 public:
  // Before the write: whether the sums are kept and, when they are, the files of the
  // rows that `where` selects, which the write removes or replaces.
  static Result<KeptSumsChange> before_write(const SqliteConnection& conn, std::string_view where,
                                             std::initializer_list<std::string_view> texts);
  // A file the write puts in the listing.
  void written(std::string_view path, std::uint64_t size);
  // After the write: the new sums of the folders it touched.
  Result<void> store(const SqliteConnection& conn) const;

 private:
  struct Folder {
    FolderSum sum;
    FolderSum before;
    bool stored = false;  // a row in table folder_sums
  };
  using Folders = std::map<std::string, Folder, std::less<>>;

  Result<Folder*> folder(const SqliteConnection& conn, Folders& folders, std::string_view path) const;
  static Result<void> store_folder(const SqliteConnection& conn, const std::string& path, const Folder& folder);

  bool kept_ = false;
  std::vector<CountedFile> gone_;
  std::vector<CountedFile> came_;
};

Result<KeptSumsChange> KeptSumsChange::before_write(const SqliteConnection& conn, std::string_view where,
                                                    std::initializer_list<std::string_view> texts) {
  KeptSumsChange change;
  auto kept = folder_sums_kept(conn);
  if (!kept) return fail(std::move(kept.error()));
  change.kept_ = *kept;
  if (!change.kept_) return change;
  auto stmt = SqliteStatement::prepare(conn, join("SELECT path, size FROM remote WHERE ", where));
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = bind_texts(*stmt, texts); !r) return fail(std::move(r.error()));
  auto read = each_counted_file(*stmt, [&change](std::string_view path, std::uint64_t size) {
    change.gone_.push_back({std::string(path), size});
  });
  if (!read) return fail(std::move(read.error()));
  return change;
}

void KeptSumsChange::written(std::string_view path, std::uint64_t size) {
  if (kept_) came_.push_back({std::string(path), size});
}

Result<KeptSumsChange::Folder*> KeptSumsChange::folder(const SqliteConnection& conn, Folders& folders,
                                                       std::string_view path) const {
  if (auto found = folders.find(path); found != folders.end()) return &found->second;
  auto stmt = SqliteStatement::prepare(conn, "SELECT size, files FROM folder_sums WHERE path=?");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, path); !r) return fail(std::move(r.error()));
  auto found = stmt->step();
  if (!found) return fail(std::move(found.error()));
  Folder folder;
  if (*found) {
    auto size = stmt->column_int64(0);
    if (!size) return fail(std::move(size.error()));
    auto files = stmt->column_int64(1);
    if (!files) return fail(std::move(files.error()));
    folder.sum = FolderSum{size_from_column(*size), size_from_column(*files)};
    folder.before = folder.sum;
    folder.stored = true;
  }
  return &folders.emplace(std::string(path), folder).first->second;
}

Result<void> KeptSumsChange::store_folder(const SqliteConnection& conn, const std::string& path, const Folder& folder) {
  if (folder.sum == folder.before && folder.stored == (folder.sum.files != 0)) return {};
  // A folder with no file left has no sum, as when the sums are counted.
  if (folder.sum.files == 0) return run_with_texts(conn, "DELETE FROM folder_sums WHERE path=?", {path});
  // An update keeps the row where it stands, in order of the paths.
  auto stmt =
      SqliteStatement::prepare(conn, folder.stored ? "UPDATE folder_sums SET size=?2, files=?3 WHERE path=?1"
                                                   : "INSERT INTO folder_sums(path, size, files) VALUES(?1,?2,?3)");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = stmt->bind_text(1, path); !r) return r;
  if (auto r = stmt->bind_int64(2, size_to_column(folder.sum.size)); !r) return r;
  if (auto r = stmt->bind_int64(3, size_to_column(folder.sum.files)); !r) return r;
  return stmt->run();
}

Result<void> KeptSumsChange::store(const SqliteConnection& conn) const {
  if (!kept_) return {};
  Folders folders;
  for (const CountedFile& file : gone_) {
    const CountedFolders counted = counted_folders(file.path);
    for (std::size_t level = 0; level < counted.count; ++level) {
      auto found = folder(conn, folders, counted.paths[level]);
      if (!found) return fail(std::move(found.error()));
      if (!take_from_sum((*found)->sum, file.size)) return drop_kept_folder_sums(conn);
    }
  }
  for (const CountedFile& file : came_) {
    const CountedFolders counted = counted_folders(file.path);
    for (std::size_t level = 0; level < counted.count; ++level) {
      auto found = folder(conn, folders, counted.paths[level]);
      if (!found) return fail(std::move(found.error()));
      add_to_sum((*found)->sum, file.size);
    }
  }
  for (const auto& [path, changed] : folders) {
    if (auto r = store_folder(conn, path, changed); !r) return r;
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> StateDb::meta_get(std::string_view k) {
  return query_one<std::string>(conn_, "SELECT v FROM meta WHERE k=?", text_from_row, k);
}

Result<void> StateDb::meta_set(std::string_view k, std::optional<std::string_view> v) {
  if (!v) return run_with_texts(conn_, "DELETE FROM meta WHERE k=?", {k});
  return run_with_texts(conn_, "INSERT INTO meta(k, v) VALUES(?, ?) ON CONFLICT(k) DO UPDATE SET v=excluded.v",
                        {k, *v});
}

Result<std::optional<std::int64_t>> StateDb::cursor_get() {
  auto text = meta_get(kCursorKey);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<std::int64_t>();
  return parse_cursor(**text);
}

Result<void> StateDb::cursor_set(std::int64_t n) { return meta_set(kCursorKey, std::to_string(n)); }

Result<void> StateDb::remote_upsert(const RemoteEntry& entry) {
  count_rows_write();
  // Any early return drops the transaction, which rolls it back.
  auto tx = SqliteTransaction::begin_immediate(conn_);
  if (!tx) return fail(std::move(tx.error()));
  // The row of this id and the row at this path, when another file's, are replaced.
  auto sums = KeptSumsChange::before_write(conn_, "id=?1 OR path=?2", {entry.id, entry.path});
  if (!sums) return fail(std::move(sums.error()));
  // path is unique: first clear another file's row that holds this path.
  if (auto r = delete_naming_rows("remote", "path=? AND id!=?", {entry.path, entry.id}, log_.remote); !r) return r;
  auto stmt = SqliteStatement::prepare(
      conn_,
      "INSERT INTO remote(id, path, size, mtime, sha) VALUES(?,?,?,?,?)"
      "\n             ON CONFLICT(id) DO UPDATE SET path=excluded.path, size=excluded.size, mtime=excluded.mtime, "
      "sha=excluded.sha");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = bind_remote(*stmt, entry); !r) return r;
  if (auto r = stmt->run(); !r) return r;
  if (auto r = name_rows_with_texts("SELECT rowid FROM remote WHERE id=?", {entry.id}, log_.remote); !r) return r;
  sums->written(entry.path, entry.size);
  if (auto r = sums->store(conn_); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  rows_logged();
  return {};
}

Result<std::optional<RemoteEntry>> StateDb::remote_by_id(std::string_view id) {
  return query_one<RemoteEntry>(conn_, join(kRemoteColumns, " WHERE id=?"), remote_from_row, id);
}

Result<std::vector<std::optional<RemoteEntry>>> StateDb::remote_by_ids(const std::vector<std::string_view>& ids) {
  std::vector<std::optional<RemoteEntry>> rows;
  if (ids.empty()) return rows;
  rows.reserve(ids.size());
  // One read transaction for all, as each_at reads.
  auto tx = SqliteTransaction::begin_deferred(conn_);
  if (!tx) return fail(std::move(tx.error()));
  {
    // Finalized before the transaction ends.
    auto stmt = SqliteStatement::prepare(conn_, join(kRemoteColumns, " WHERE id=?"));
    if (!stmt) return fail(std::move(stmt.error()));
    for (std::string_view id : ids) {
      if (auto r = stmt->bind_text(1, id); !r) return fail(std::move(r.error()));
      auto found = stmt->step();
      if (!found) return fail(std::move(found.error()));
      if (*found) {
        auto row = remote_from_row(*stmt);
        if (!row) return fail(std::move(row.error()));
        rows.emplace_back(std::move(*row));
      } else {
        rows.emplace_back();
      }
      if (auto r = stmt->reset(); !r) return fail(std::move(r.error()));
    }
  }
  if (auto r = tx->commit(); !r) return fail(std::move(r.error()));
  return rows;
}

Result<std::optional<RemoteEntry>> StateDb::remote_by_path(std::string_view path) {
  return query_one<RemoteEntry>(conn_, join(kRemoteColumns, " WHERE path=?"), remote_from_row, path);
}

Result<std::vector<RemoteEntry>> StateDb::remote_all() {
  return query_rows<RemoteEntry>(conn_, kRemoteColumns, remote_from_row);
}

Result<void> StateDb::remote_each(const std::function<void(const RemoteRowView&)>& take) {
  return each_row(conn_, kRemoteColumns, remote_view_of_row, take);
}

Result<void> StateDb::remote_at(const std::vector<std::int64_t>& rowids,
                                const std::function<void(std::int64_t, const RemoteRowView*)>& take) {
  return each_at<RemoteRowView>(conn_, join(kRemoteColumns, " WHERE rowid=?"), rowids, remote_view_of_row, take);
}

Result<void> StateDb::remote_delete_path(std::string_view path) {
  count_rows_write();
  return delete_remote_rows("path=?", {path});
}

Result<void> StateDb::remote_delete_id(std::string_view id) {
  count_rows_write();
  return delete_remote_rows("id=?", {id});
}

Result<void> StateDb::delete_remote_rows(std::string_view where, std::initializer_list<std::string_view> texts) {
  // Any early return drops the transaction, which rolls it back.
  auto tx = SqliteTransaction::begin_immediate(conn_);
  if (!tx) return fail(std::move(tx.error()));
  auto sums = KeptSumsChange::before_write(conn_, where, texts);
  if (!sums) return fail(std::move(sums.error()));
  if (auto r = delete_naming_rows("remote", where, texts, log_.remote); !r) return r;
  if (auto r = sums->store(conn_); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  rows_logged();
  return {};
}

Result<void> StateDb::remote_replace_all(const std::vector<RemoteEntry>& entries) {
  return remote_replace_all(entries.size(), [&entries](std::size_t i) {
    const RemoteEntry& entry = entries[i];
    RemoteRowView row;
    row.id = entry.id;
    row.path = entry.path;
    row.size = entry.size;
    row.mtime = entry.mtime;
    if (entry.sha) row.sha = *entry.sha;
    return row;
  });
}

Result<void> StateDb::remote_replace_all(std::size_t count, const std::function<RemoteRowView(std::size_t)>& row) {
  // Every row changes: the log is left incomplete.
  count_rows_write();
  // Any early return drops the transaction, which rolls it back.
  auto tx = SqliteTransaction::begin_deferred(conn_);
  if (!tx) return fail(std::move(tx.error()));
  if (auto r = run_with_texts(conn_, "DELETE FROM remote", {}); !r) return r;
  {
    // Finalized before the commit.
    auto stmt =
        SqliteStatement::prepare(conn_, "INSERT OR REPLACE INTO remote(id, path, size, mtime, sha) VALUES(?,?,?,?,?)");
    if (!stmt) return fail(std::move(stmt.error()));
    for (std::size_t i = 0; i < count; ++i) {
      const RemoteRowView entry = row(i);
      if (auto r = stmt->bind_text(1, entry.id); !r) return r;
      if (auto r = stmt->bind_text(2, entry.path); !r) return r;
      if (auto r = stmt->bind_int64(3, size_to_column(entry.size)); !r) return r;
      if (auto r = stmt->bind_double(4, entry.mtime); !r) return r;
      if (auto r = entry.sha ? stmt->bind_text(5, *entry.sha) : stmt->bind_null(5); !r) return r;
      if (auto r = stmt->run(); !r) return r;
      if (auto r = stmt->reset(); !r) return r;
    }
  }
  // The new listing's sums, counted from the table: entries may name an id or a path twice.
  auto sums = count_folder_sums(conn_);
  if (!sums) return fail(std::move(sums.error()));
  if (auto r = write_folder_sums(conn_, *sums); !r) return r;
  return tx->commit();
}

Result<std::vector<BaseEntry>> StateDb::base_all() { return query_rows<BaseEntry>(conn_, kBaseColumns, base_from_row); }

Result<void> StateDb::base_each(const std::function<void(const BaseRowView&)>& take) {
  return each_row(conn_, kBaseColumns, base_view_of_row, take);
}

Result<void> StateDb::base_at(const std::vector<std::int64_t>& rowids,
                              const std::function<void(std::int64_t, const BaseRowView*)>& take) {
  return each_at<BaseRowView>(conn_, join(kBaseColumns, " WHERE rowid=?"), rowids, base_view_of_row, take);
}

Result<std::optional<BaseEntry>> StateDb::base_by_path(std::string_view path) {
  return query_one<BaseEntry>(conn_, join(kBaseColumns, " WHERE path=?"), base_from_row, path);
}

namespace {

constexpr const char* kBaseUpsert =
    "INSERT INTO base(path, id, sha, size, lmtime) VALUES(?,?,?,?,?)"
    "\n             ON CONFLICT(path) DO UPDATE SET id=excluded.id, sha=excluded.sha, size=excluded.size, "
    "lmtime=excluded.lmtime";
constexpr const char* kBaseRowidOfPath = "SELECT rowid FROM base WHERE path=?";

Result<void> bind_base(SqliteStatement& stmt, const BaseEntry& entry) {
  if (auto r = stmt.bind_text(1, entry.path); !r) return r;
  if (auto r = stmt.bind_text(2, entry.id); !r) return r;
  if (auto r = stmt.bind_text(3, entry.sha); !r) return r;
  if (auto r = stmt.bind_int64(4, size_to_column(entry.size)); !r) return r;
  return stmt.bind_int64(5, entry.lmtime);
}

Result<void> bind_record(SqliteStatement& stmt, const BaseRecord& record, std::string_view id) {
  if (auto r = stmt.bind_text(1, record.path); !r) return r;
  if (auto r = stmt.bind_text(2, id); !r) return r;
  if (auto r = stmt.bind_text(3, record.sha); !r) return r;
  if (auto r = stmt.bind_int64(4, size_to_column(record.size)); !r) return r;
  return stmt.bind_int64(5, record.lmtime);
}

}  // namespace

Result<void> StateDb::base_upsert(const BaseEntry& entry) {
  count_rows_write();
  auto stmt = SqliteStatement::prepare(conn_, kBaseUpsert);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = bind_base(*stmt, entry); !r) return r;
  if (auto r = stmt->run(); !r) return r;
  if (auto r = name_rows_with_texts(kBaseRowidOfPath, {entry.path}, log_.base); !r) return r;
  rows_logged();
  return {};
}

Result<void> StateDb::base_upsert_all(const std::vector<BaseEntry>& entries) {
  if (entries.empty()) return {};
  count_rows_write();
  // Any early return drops the transaction, which rolls it back.
  auto tx = SqliteTransaction::begin_deferred(conn_);
  if (!tx) return fail(std::move(tx.error()));
  {
    // Finalized before the commit.
    auto stmt = SqliteStatement::prepare(conn_, kBaseUpsert);
    if (!stmt) return fail(std::move(stmt.error()));
    auto rowid_of = SqliteStatement::prepare(conn_, kBaseRowidOfPath);
    if (!rowid_of) return fail(std::move(rowid_of.error()));
    for (const BaseEntry& entry : entries) {
      if (auto r = bind_base(*stmt, entry); !r) return r;
      if (auto r = stmt->run(); !r) return r;
      if (auto r = stmt->reset(); !r) return r;
      if (auto r = rowid_of->bind_text(1, entry.path); !r) return r;
      if (auto r = name_rows(*rowid_of, log_.base); !r) return r;
      if (auto r = rowid_of->reset(); !r) return r;
    }
  }
  if (auto r = tx->commit(); !r) return r;
  rows_logged();
  return {};
}

Result<std::vector<std::string>> StateDb::base_record_all(const std::vector<BaseRecord>& records) {
  std::vector<std::string> ids(records.size());
  if (records.empty()) return ids;
  count_rows_write();
  // Read and written in one transaction, so no other connection's write comes in between.
  auto tx = SqliteTransaction::begin_immediate(conn_);
  if (!tx) return fail(std::move(tx.error()));
  {
    // Finalized before the commit; each prepared once for every record.
    auto id_at = SqliteStatement::prepare(conn_, "SELECT id FROM remote WHERE path=?");
    if (!id_at) return fail(std::move(id_at.error()));
    auto stmt = SqliteStatement::prepare(conn_, kBaseUpsert);
    if (!stmt) return fail(std::move(stmt.error()));
    auto rowid_of = SqliteStatement::prepare(conn_, kBaseRowidOfPath);
    if (!rowid_of) return fail(std::move(rowid_of.error()));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const BaseRecord& record = records[i];
      if (auto r = id_at->bind_text(1, record.path); !r) return fail(std::move(r.error()));
      auto found = id_at->step();
      if (!found) return fail(std::move(found.error()));
      if (*found) {
        auto id = id_at->column_text(0);
        if (!id) return fail(std::move(id.error()));
        ids[i] = std::move(*id);
      }
      if (auto r = id_at->reset(); !r) return fail(std::move(r.error()));
      if (!*found) continue;
      if (auto r = bind_record(*stmt, record, ids[i]); !r) return fail(std::move(r.error()));
      if (auto r = stmt->run(); !r) return fail(std::move(r.error()));
      if (auto r = stmt->reset(); !r) return fail(std::move(r.error()));
      if (auto r = rowid_of->bind_text(1, record.path); !r) return fail(std::move(r.error()));
      if (auto r = name_rows(*rowid_of, log_.base); !r) return fail(std::move(r.error()));
      if (auto r = rowid_of->reset(); !r) return fail(std::move(r.error()));
    }
  }
  if (auto r = tx->commit(); !r) return fail(std::move(r.error()));
  rows_logged();
  return ids;
}

Result<void> StateDb::base_delete(std::string_view path) {
  count_rows_write();
  if (auto r = delete_naming_rows("base", "path=?", {path}, log_.base); !r) return r;
  rows_logged();
  return {};
}

Result<std::set<std::string>> StateDb::dirs_all() {
  auto rows = query_rows<std::string>(conn_, "SELECT path FROM dirs", text_from_row);
  if (!rows) return fail(std::move(rows.error()));
  return std::set<std::string>(std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
}

Result<void> StateDb::dirs_add(std::string_view path) {
  return run_with_texts(conn_, "INSERT OR IGNORE INTO dirs(path) VALUES(?)", {path});
}

Result<void> StateDb::dirs_remove(std::string_view path) {
  return run_with_texts(conn_, "DELETE FROM dirs WHERE path=?", {path});
}

Result<FolderSumList> StateDb::folder_sums() {
  // One read transaction: the mark and the table it speaks for are read as one.
  auto tx = SqliteTransaction::begin_deferred(conn_);
  if (!tx) return fail(std::move(tx.error()));
  auto kept = folder_sums_kept(conn_);
  if (!kept) return fail(std::move(kept.error()));
  Result<FolderSumList> sums = [&]() -> Result<FolderSumList> {
    if (*kept) return read_kept_folder_sums(conn_);
    auto counted = count_folder_sums(conn_);
    if (!counted) return fail(std::move(counted.error()));
    return folder_sum_list(std::move(*counted));
  }();
  if (!sums) return fail(std::move(sums.error()));
  if (auto r = tx->commit(); !r) return fail(std::move(r.error()));
  return sums;
}

Result<void> StateDb::keep_folder_sums() {
  // Counted and written in one transaction, which cannot commit over another connection's
  // write that came after the count had begun.
  auto tx = SqliteTransaction::begin_deferred(conn_);
  if (!tx) return fail(std::move(tx.error()));
  auto kept = folder_sums_kept(conn_);
  if (!kept) return fail(std::move(kept.error()));
  if (*kept) return tx->commit();
  auto sums = count_folder_sums(conn_);
  if (!sums) return fail(std::move(sums.error()));
  if (auto r = write_folder_sums(conn_, *sums); !r) return r;
  return tx->commit();
}

Result<std::pair<std::size_t, std::size_t>> StateDb::rows_counts() {
  auto counts = query_rows<std::int64_t>(conn_, "SELECT count(*) FROM base UNION ALL SELECT count(*) FROM remote",
                                         int64_from_row);
  if (!counts) return fail(std::move(counts.error()));
  if (counts->size() != 2) return fail(SyncError::db("the rows were not counted"));
  return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>((*counts)[0]),
                                             static_cast<std::size_t>((*counts)[1]));
}

Result<RowsStamp> StateDb::rows_stamp() {
  auto version = query_rows<std::int64_t>(conn_, "PRAGMA data_version", int64_from_row);
  if (!version) return fail(std::move(version.error()));
  if (version->size() != 1) return fail(SyncError::db("PRAGMA data_version gave no answer"));
  return RowsStamp{rows_writes_, version->front()};
}

void StateDb::count_rows_write() {
  ++rows_writes_;
  ++log_.writes;
  log_was_complete_ = log_.complete;
  log_.complete = false;
}

void StateDb::rows_logged() {
  if (log_.base.size() + log_.remote.size() > kMostLoggedRows) {
    log_.base = {};
    log_.remote = {};
    return;
  }
  log_.complete = log_was_complete_;
}

Result<void> StateDb::name_rows(SqliteStatement& stmt, std::vector<std::int64_t>& rowids) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
    auto rowid = stmt.column_int64(0);
    if (!rowid) return fail(std::move(rowid.error()));
    // Past the most worth naming, the log stays incomplete anyway.
    if (rowids.size() <= kMostLoggedRows) rowids.push_back(*rowid);
  }
}

Result<void> StateDb::name_rows_with_texts(std::string_view rowids_query, std::initializer_list<std::string_view> texts,
                                           std::vector<std::int64_t>& rowids) {
  auto stmt = SqliteStatement::prepare(conn_, rowids_query);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = bind_texts(*stmt, texts); !r) return r;
  return name_rows(*stmt, rowids);
}

Result<void> StateDb::delete_naming_rows(std::string_view table, std::string_view where,
                                         std::initializer_list<std::string_view> texts,
                                         std::vector<std::int64_t>& rowids) {
  const std::string condition = std::string(table) + " WHERE " + std::string(where);
  if (auto r = name_rows_with_texts("SELECT rowid FROM " + condition, texts, rowids); !r) return r;
  return run_with_texts(conn_, "DELETE FROM " + condition, texts);
}

}  // namespace vostal
