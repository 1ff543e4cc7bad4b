// The layer's table of facts: one SQLite file per user, one row per file (device and inode),
// written in the same order as the file's own changes (see placeholder_mode.cpp).
#include "cloud/placeholder_facts.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/open_registry.h"
#include "cloud/saved_mode.h"
#include "cloud/sync_root_registry.h"
#include "platform/spinning_mutex.h"
#include "platform/threads.h"

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS facts(dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, own_mode INTEGER, record BLOB NOT NULL, PRIMARY KEY(dev, ino)) WITHOUT ROWID";

// What ties a row to its file came later: rows an older build kept have neither (NULL), and are
// read as such (see same_file). Rows are found by inode alone, whatever device number the file
// has now.
constexpr const char* kIdentityColumns[] = {
    "ALTER TABLE facts ADD COLUMN token TEXT",
    "ALTER TABLE facts ADD COLUMN birth_ns INTEGER",
    "ALTER TABLE facts ADD COLUMN coming_back INTEGER",
    "ALTER TABLE facts ADD COLUMN seen INTEGER",
    "UPDATE facts SET seen = CAST(strftime('%s', 'now') AS INTEGER)",
    "CREATE INDEX IF NOT EXISTS facts_by_inode ON facts(ino)",
    "PRAGMA user_version = 1",
};

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

SyncError db_error(sqlite3* db, const char* what) {
  return SyncError::io_text(std::string("the files-on-demand facts could not be ") + what + ": " +
                            (db ? sqlite3_errmsg(db) : "no database"));
}

// One connection for the process, opened where the current user's registry lives (tests move
// that between cases, so a new place opens a new connection).
struct Store {
  SpinningMutex mu;
  fs::path file;
  // Of the open connection; read without the lock where a row this thread remembers is checked.
  std::atomic<std::uint64_t> generation{0};
  // Prepared once per connection, finalized before it closes.
  Statement keep, read, forget, move, elsewhere;
  Db db;
  int log_pages = 0;  // the log's length after the last commit
  bool found_damaged = false;
  void close() {
    keep.reset();
    read.reset();
    forget.reset();
    move.reset();
    elsewhere.reset();
    db.reset();
    file.clear();
    log_pages = 0;
  }
};

// The row this thread read or wrote last, under its present hold of the records' lock: read
// again within that hold (a fetch reads the same row at several steps), it comes from here. No
// other process changes the rows of this process's files, and no other thread of it does while
// this one holds the lock.
struct RememberedRow {
  std::uint64_t hold = 0;  // records_hold() when it was read; 0: nothing remembered
  CarriedRow row;
};
thread_local RememberedRow t_row;
std::atomic<std::uint64_t> g_connections{0};

// Every write of a row moves its stripe's version on (with the store's mutex held): a row read
// under one hold and carried to another is good while its stripe's version stands. Checking one
// needs no mutex: it is a single value, read whole before or after any write.
constexpr std::size_t kRowStripes = 256;
std::array<std::atomic<std::uint64_t>, kRowStripes> g_row_versions{};

std::size_t row_stripe(dev_t dev, ino_t ino) {
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(ino) ^ (static_cast<std::uint64_t>(dev) << 32)) * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>((mixed >> 32) % kRowStripes);
}

Store& store() {
  static Store* s = new Store;  // fetch threads may still finish after static destruction
  return *s;
}

Result<fs::path> facts_file() {
  auto registry = SyncRootRegistry::for_user();
  if (!registry) return fail(registry.error());
  return registry->file().parent_path() / "facts.db";
}

// Folding the log into the table. SQLite would fold it inside whichever commit crossed the mark,
// with two syncs of the files, and so hold up that writer, which holds the records' lock for a
// fetch. A thread of its own folds it instead, on a connection of its own, asked by the commit
// that crossed the mark; only a log four times past it is folded by the writer itself, so that
// it stays bounded however fast the writes come.
//
// The log starts again from its beginning only once all of it is folded, which a fold beside
// steady writes never gets to: the commits made during its syncs stay behind. So the fold ends by
// folding that short tail with this process's writers held off, which takes one small sync
// rather than the writer's own fold of the whole log.
constexpr int kFoldStep = 1000;  // pages of the log

struct Folding {
  std::mutex mu;
  std::condition_variable wanted;
  fs::path file;  // the table whose log is to be folded
  // Of the store's connection that asked: a table set aside and begun anew at the same name is
  // another file, which a connection to the one before would never fold.
  std::uint64_t generation = 0;
  bool asked = false;
  bool started = false;
};

std::atomic<Folding*> g_folding{nullptr};

// A child made by fork has no folding thread: it starts its own when asked.
void folding_after_fork() {
  if (g_folding.load()) g_folding.store(new Folding);  // the inherited lock may be held
}

Folding& folding() {
  Folding* f = g_folding.load();
  if (f) return *f;
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &folding_after_fork); });
  auto* made = new Folding;  // the thread outlives static destruction
  Folding* expected = nullptr;
  if (!g_folding.compare_exchange_strong(expected, made)) {
    delete made;
    return *expected;
  }
  return *made;
}

// The folding thread's connection to the table. A connection finds the table's log only at its
// first read: a fold asked before that folds nothing at all.
Db open_for_folding(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (opened != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(raw, 1000);
  if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  return db;
}

// Folds the log, then, with the writers held off, whatever they added meanwhile: a commit under
// way as the first fold ended adds to the log too, however complete that fold said it was.
void fold(sqlite3* db) {
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK) return;
  std::lock_guard writers_held(store().mu);
  (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void keep_folding(Folding& f) {
  Db db;
  fs::path open_file;
  std::uint64_t open_generation = 0;
  std::unique_lock lock(f.mu);
  for (;;) {
    f.wanted.wait(lock, [&] { return f.asked; });
    f.asked = false;
    const fs::path file = f.file;
    const std::uint64_t generation = f.generation;
    lock.unlock();
    if (file != open_file || generation != open_generation || !db) {
      db = open_for_folding(file);
      open_file = db ? file : fs::path();
      open_generation = generation;
    }
    if (db) fold(db.get());
    lock.lock();
  }
}

void ask_to_fold(const fs::path& file, std::uint64_t generation) {
  Folding& f = folding();
  std::lock_guard lock(f.mu);
  f.file = file;
  f.generation = generation;
  f.asked = true;
  if (!f.started) {
    f.started = true;
    spawn_detached([&f] { keep_folding(f); });
  }
  f.wanted.notify_one();
}

// Whether the log crossed a step of the fold since the commit before (or began anew past one):
// the folding thread is asked once each step, not after every commit while it folds.
bool crossed_a_fold_step(int before, int pages) {
  return pages >= kFoldStep && (pages < before || pages / kFoldStep > before / kFoldStep);
}

// After each commit, with the store's mutex held and the log's length in pages.
int on_commit(void* store, sqlite3* db, const char* name, int pages) {
  Store& s = *static_cast<Store*>(store);
  const int before = std::exchange(s.log_pages, pages);
  if (pages >= 4 * kFoldStep) {
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (crossed_a_fold_step(before, pages)) {
    ask_to_fold(s.file, s.generation.load());
  }
  return SQLITE_OK;
}

int user_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) return -1;
  const Statement statement(raw);
  return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

// The columns that tie a row to its file, added once to a table an older build made.
int add_identity_columns(sqlite3* db) {
  int done = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (done != SQLITE_OK) return done;
  if (user_version(db) < 1) {
    for (const char* sql : kIdentityColumns) {
      done = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
      if (done != SQLITE_OK) break;
    }
  }
  if (done == SQLITE_OK) return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return done;
}

// Opens the table, made as it must be: the step that failed, and the database's own code.
struct Opened {
  Db db;
  int code = SQLITE_OK;
};
Opened open_table(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Opened out{Db(raw), opened};
  if (opened != SQLITE_OK) return out;
  sqlite3_busy_timeout(raw, 10000);
  // A kill never loses a commit in WAL mode without a sync; only a crash of the machine could.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema}) {
    out.code = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
    if (out.code != SQLITE_OK) return out;
  }
  out.code = add_identity_columns(raw);
  return out;
}

bool damaged(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// A damaged table is set aside (the last one kept beside it) and a new one begun: what it held
// comes back from the files themselves (see adopt_facts in placeholder_mode.h).
void set_aside(const fs::path& file) {
  std::error_code ec;
  fs::rename(file, fs::path(file.string() + ".damaged"), ec);
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(fs::path(file.string() + suffix), ec);
}

// With the store's mutex held; the table's file found before taking it.
Result<sqlite3*> connection(Store& s, const Result<fs::path>& file) {
  if (!file) return fail(file.error());
  if (s.db && s.file == *file && !s.found_damaged) return s.db.get();
  const bool set_damaged_aside = s.found_damaged && s.file == *file;
  s.close();
  s.found_damaged = false;
  if (set_damaged_aside) set_aside(*file);
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (!ec) fs::permissions(file->parent_path(), fs::perms::owner_all, ec);
  Opened opened = open_table(*file);
  if (damaged(opened.code)) {
    opened.db.reset();
    set_aside(*file);
    opened = open_table(*file);
  }
  if (opened.code != SQLITE_OK) return fail(db_error(opened.db.get(), "opened"));
  sqlite3* raw = opened.db.get();
  sqlite3_wal_hook(raw, &on_commit, &s);
  s.generation.store(g_connections.fetch_add(1) + 1);
  s.db = std::move(opened.db);
  s.file = *file;
  return s.db.get();
}

// With the store's mutex held, after a statement failed: a table found damaged only now is set
// aside at the next use, as at its opening, which begins anew rather than failing for good.
SyncError failed_step(Store& s, sqlite3* db, const char* what) {
  const int code = sqlite3_extended_errcode(db);
  SyncError error = db_error(db, what);
  if (damaged(code)) s.found_damaged = true;
  return error;
}

// Ends a statement's use, so that no read stays open on the table between calls.
struct ResetAfter {
  sqlite3_stmt* statement;
  ~ResetAfter() { sqlite3_reset(statement); }
};

// The statement, prepared at its first use on this connection and reset for this one.
Result<sqlite3_stmt*> prepared(sqlite3* db, Statement& kept, const char* sql) {
  if (!kept) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return fail(db_error(db, "read"));
    kept.reset(raw);
  }
  sqlite3_reset(kept.get());
  sqlite3_clear_bindings(kept.get());
  return kept.get();
}

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Remembers the row as this thread now knows it, under its hold of the records' lock.
void remember(const Store& s, const struct stat& st, const LayerFacts* facts) {
  // Only a row this thread's hold covers: no other thread changes that one meanwhile.
  t_row.hold = records_hold_covers(st.st_dev, st.st_ino) ? records_hold() : 0;
  if (t_row.hold == 0) return;
  t_row.row.connection = s.generation.load();
  t_row.row.version = g_row_versions[row_stripe(st.st_dev, st.st_ino)].load();
  t_row.row.dev = st.st_dev;
  t_row.row.ino = st.st_ino;
  t_row.row.present = facts != nullptr;
  if (!facts) return;
  t_row.row.size = static_cast<std::int64_t>(st.st_size);
  t_row.row.mtime_ns = mtime_ns(st);
  t_row.row.own_mode = facts->own_mode;
  t_row.row.token = facts->token;
  t_row.row.bits_coming_back = facts->bits_coming_back;
  t_row.row.record = facts->record;
}

// The row as remembered, when it is. It needs no lock: the row is this thread's own, and no
// other thread writes the file's row while this one holds its records.
std::optional<std::optional<LayerFacts>> remembered(const Store& s, const struct stat& st) {
  if (t_row.hold == 0 || t_row.hold != records_hold() || t_row.row.connection != s.generation.load() ||
      t_row.row.dev != st.st_dev || t_row.row.ino != st.st_ino)
    return std::nullopt;
  if (!t_row.row.present) return std::optional<LayerFacts>{};
  LayerFacts facts;
  facts.record = t_row.row.record;
  facts.own_mode = t_row.row.own_mode;
  facts.token = t_row.row.token;
  facts.bits_coming_back = t_row.row.bits_coming_back;
  facts.changed = t_row.row.size != static_cast<std::int64_t>(st.st_size) || t_row.row.mtime_ns != mtime_ns(st);
  return std::optional<LayerFacts>(std::move(facts));
}

// A row as the table holds it.
struct Row {
  dev_t dev = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::optional<mode_t> own_mode;
  std::string record;
  std::string token;  // empty: kept by an older build
  std::int64_t birth_ns = 0;
  bool coming_back = false;
};

std::string text_column(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The rows kept for this inode number, on any device.
Result<std::vector<Row>> rows_of_inode(Store& s, ino_t ino) {
  const auto file = facts_file();
  std::lock_guard lock(s.mu);
  auto db = connection(s, file);
  if (!db) return fail(db.error());
  auto statement = prepared(*db, s.read,
                            "SELECT dev, size, mtime_ns, own_mode, record, token, birth_ns, coming_back FROM facts "
                            "WHERE ino = ?1");
  if (!statement) return fail(statement.error());
  sqlite3_stmt* st_ = *statement;
  const ResetAfter done{st_};
  sqlite3_bind_int64(st_, 1, static_cast<sqlite3_int64>(ino));
  std::vector<Row> rows;
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(st_)) == SQLITE_ROW) {
    Row row;
    row.dev = static_cast<dev_t>(sqlite3_column_int64(st_, 0));
    row.size = sqlite3_column_int64(st_, 1);
    row.mtime_ns = sqlite3_column_int64(st_, 2);
    if (sqlite3_column_type(st_, 3) != SQLITE_NULL)
      row.own_mode = static_cast<mode_t>(sqlite3_column_int64(st_, 3)) & 07777;
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(st_, 4));
    row.record.assign(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, 4)));
    row.token = text_column(st_, 5);
    row.birth_ns = sqlite3_column_int64(st_, 6);
    row.coming_back = sqlite3_column_int64(st_, 7) != 0;
    rows.push_back(std::move(row));
  }
  if (stepped != SQLITE_DONE) return fail(failed_step(s, *db, "read"));
  return rows;
}

// Whether the row was kept for this very file, and not for one that had its inode before. The
// birth time tells where both have one; else the token the file carries in its saved mode. A
// row an older build kept has neither: it is the file's only where the file carries a saved mode
// without a token (as that build left it) on the same device. Where the file's saved mode cannot
// be read at all, the device and inode tell, as they did before.
bool same_file(const Row& row, const FactsFile& file) {
  if (row.birth_ns != 0 && file.birth_ns != 0) return row.birth_ns == file.birth_ns;
  std::optional<std::optional<SavedMode>> on_file;
  if (!file.path.empty()) {
    if (auto read = read_saved_mode(file.path)) on_file = std::move(*read);
  }
  if (!on_file) return row.dev == file.st.st_dev;
  if (!row.token.empty()) return *on_file && (*on_file)->token == row.token;
  return row.dev == file.st.st_dev && *on_file && (*on_file)->token.empty();
}

// The row is of a file whose own bits were coming back: the layer's state for that is the owner's
// write bit alone. A file with other bits had them back, or was given them by its owner since: the
// row is stale, and its mode no longer the file's.
bool bits_came_back(const LayerFacts& facts, const struct stat& st) {
  return facts.bits_coming_back && (st.st_mode & 07777) != S_IWUSR;
}

void bind_file(sqlite3_stmt* statement, const struct stat& st) {
  sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(st.st_dev));
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(st.st_ino));
}

Result<void> forget_row(Store& s, dev_t dev, ino_t ino) {
  const auto file = facts_file();
  std::lock_guard lock(s.mu);
  t_row.hold = 0;
  auto db = connection(s, file);
  if (!db) return fail(db.error());
  auto statement = prepared(*db, s.forget, "DELETE FROM facts WHERE dev = ?1 AND ino = ?2");
  if (!statement) return fail(statement.error());
  const ResetAfter done{*statement};
  sqlite3_bind_int64(*statement, 1, static_cast<sqlite3_int64>(dev));
  sqlite3_bind_int64(*statement, 2, static_cast<sqlite3_int64>(ino));
  const int stepped = sqlite3_step(*statement);
  ++g_row_versions[row_stripe(dev, ino)];
  if (stepped != SQLITE_DONE) return fail(db_error(*db, "forgotten"));
  return {};
}

// The row found for the file under another device number, or without its birth time: it goes to
// the file's device number, and takes the birth time, so that no later file of that inode
// matches it.
Result<void> move_row(Store& s, dev_t from, const FactsFile& file) {
  const auto path = facts_file();
  std::lock_guard lock(s.mu);
  t_row.hold = 0;
  auto db = connection(s, path);
  if (!db) return fail(db.error());
  auto statement = prepared(
      *db, s.move, "UPDATE OR REPLACE facts SET dev = ?3, birth_ns = NULLIF(?4, 0) WHERE dev = ?1 AND ino = ?2");
  if (!statement) return fail(statement.error());
  const ResetAfter done{*statement};
  sqlite3_bind_int64(*statement, 1, static_cast<sqlite3_int64>(from));
  sqlite3_bind_int64(*statement, 2, static_cast<sqlite3_int64>(file.st.st_ino));
  sqlite3_bind_int64(*statement, 3, static_cast<sqlite3_int64>(file.st.st_dev));
  sqlite3_bind_int64(*statement, 4, static_cast<sqlite3_int64>(file.birth_ns));
  const int stepped = sqlite3_step(*statement);
  ++g_row_versions[row_stripe(from, file.st.st_ino)];
  ++g_row_versions[row_stripe(file.st.st_dev, file.st.st_ino)];
  if (stepped != SQLITE_DONE) return fail(db_error(*db, "kept"));
  return {};
}

// With the store's mutex held, after the file's row was kept: a row of the same file under the
// device number it had before goes, so that it never comes back should that number come back.
Result<void> forget_elsewhere(Store& s, sqlite3* db, const FactsFile& file) {
  if (file.birth_ns == 0) return {};
  auto statement = prepared(db, s.elsewhere, "DELETE FROM facts WHERE ino = ?2 AND dev != ?1 AND birth_ns = ?3");
  if (!statement) return fail(statement.error());
  const ResetAfter done{*statement};
  bind_file(*statement, file.st);
  sqlite3_bind_int64(*statement, 3, static_cast<sqlite3_int64>(file.birth_ns));
  if (sqlite3_step(*statement) != SQLITE_DONE) return fail(db_error(db, "kept"));
  if (sqlite3_changes(db) > 0) ++g_row_versions[row_stripe(file.st.st_dev, file.st.st_ino)];
  return {};
}

}  // namespace

FactsFile facts_file_at(const std::string& path, const struct stat& st) {
  FactsFile file{st, path, 0};
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_INO, &sx) == 0 && (sx.stx_mask & STATX_BTIME) &&
      sx.stx_ino == static_cast<std::uint64_t>(st.st_ino))
    file.birth_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
  return file;
}

namespace {

// Rows are written only with the file's records held: the reads that take a row this thread
// remembers, or carries from an earlier hold, without the table's lock rest on it.
Result<void> require_records_held(const struct stat& st) {
  if (records_hold_covers(st.st_dev, st.st_ino)) return {};
  return fail(SyncError::io_text("the layer's facts of a file were to be changed without its records held"));
}

}  // namespace

Result<void> keep_facts(const FactsFile& file, const LayerFacts& facts) {
  const struct stat& st = file.st;
  if (auto held = require_records_held(st); !held) return held;
  const auto path = facts_file();
  Store& s = store();
  std::lock_guard lock(s.mu);
  t_row.hold = 0;
  auto db = connection(s, path);
  if (!db) return fail(db.error());
  auto statement =
      prepared(*db, s.keep,
               "INSERT OR REPLACE INTO facts(dev, ino, size, mtime_ns, own_mode, record, token, birth_ns, coming_back, "
               "seen) VALUES(?1, ?2, ?3, ?4, ?5, ?6, NULLIF(?7, ''), NULLIF(?8, 0), ?9, "
               "CAST(strftime('%s', 'now') AS INTEGER))");
  if (!statement) return fail(statement.error());
  sqlite3_stmt* st_ = *statement;
  const ResetAfter done{st_};
  bind_file(st_, st);
  sqlite3_bind_int64(st_, 3, static_cast<sqlite3_int64>(st.st_size));
  sqlite3_bind_int64(st_, 4, mtime_ns(st));
  if (facts.own_mode)
    sqlite3_bind_int64(st_, 5, static_cast<sqlite3_int64>(*facts.own_mode));
  else
    sqlite3_bind_null(st_, 5);
  const std::string bytes = encode_record(facts.record);
  sqlite3_bind_blob(st_, 6, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st_, 7, facts.token.data(), static_cast<int>(facts.token.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st_, 8, static_cast<sqlite3_int64>(file.birth_ns));
  sqlite3_bind_int(st_, 9, facts.bits_coming_back ? 1 : 0);
  const int stepped = sqlite3_step(st_);
  ++g_row_versions[row_stripe(st.st_dev, st.st_ino)];
  if (stepped != SQLITE_DONE) return fail(failed_step(s, *db, "kept"));
  if (auto gone = forget_elsewhere(s, *db, file); !gone) return gone;
  remember(s, st, &facts);
  return {};
}

Result<std::optional<LayerFacts>> facts_of(const FactsFile& file) {
  auto kept = facts_as_kept(file);
  if (!kept) return fail(kept.error());
  if (*kept && (*kept)->changed) (*kept)->record.on_disk.clear();
  return kept;
}

Result<std::optional<LayerFacts>> facts_as_kept(const FactsFile& file) {
  const struct stat& st = file.st;
  Store& s = store();
  if (auto known = remembered(s, st)) return std::move(*known);
  auto rows = rows_of_inode(s, st.st_ino);
  if (!rows) return fail(rows.error());
  // The file's own device number first: it is the one that tells, where nothing else does.
  std::stable_partition(rows->begin(), rows->end(), [&](const Row& row) { return row.dev == st.st_dev; });
  const Row* found = nullptr;
  bool stale_at_key = false;  // a row at the file's device and inode that is another file's
  for (const Row& row : *rows) {
    if (!found && same_file(row, file))
      found = &row;
    else if (row.dev == st.st_dev)
      stale_at_key = true;
  }
  // Rows are written only with the file's records held: the lock-free reads rest on it.
  const bool may_write = records_hold_covers(st.st_dev, st.st_ino);
  std::optional<LayerFacts> facts;
  if (found) {
    auto record = decode_record(found->record);
    if (!record) return fail(record.error());
    facts = LayerFacts{std::move(*record), found->own_mode, found->token,
                       found->size != static_cast<std::int64_t>(st.st_size) || found->mtime_ns != mtime_ns(st),
                       found->coming_back};
    if (bits_came_back(*facts, st)) {
      if (may_write) {
        if (auto gone = forget_row(s, found->dev, st.st_ino); !gone) return fail(gone.error());
      }
      facts.reset();
    }
  }
  if (may_write && stale_at_key) {
    if (auto gone = forget_row(s, st.st_dev, st.st_ino); !gone) return fail(gone.error());
  }
  if (may_write && facts && (found->dev != st.st_dev || (found->birth_ns == 0 && file.birth_ns != 0))) {
    if (auto moved = move_row(s, found->dev, file); !moved) return fail(moved.error());
  }
  remember(s, st, facts ? &*facts : nullptr);
  if (facts) {
    t_row.row.size = found->size;  // as the row has them, not as the file has them now
    t_row.row.mtime_ns = found->mtime_ns;
  }
  return facts;
}

Result<void> forget_facts(const struct stat& st) {
  if (auto held = require_records_held(st); !held) return held;
  Store& s = store();
  if (auto gone = forget_row(s, st.st_dev, st.st_ino); !gone) return gone;
  remember(s, st, nullptr);
  return {};
}

// Neither takes the store's mutex: the remembered row is this thread's, and the versions and the
// connection's generation are read as they stand.
CarriedRow row_to_carry(const struct stat& st) {
  const Store& s = store();
  if (t_row.hold == 0 || t_row.row.connection != s.generation.load() || t_row.row.dev != st.st_dev ||
      t_row.row.ino != st.st_ino)
    return {};
  return t_row.row;
}

bool carry_row(const CarriedRow& row) {
  const Store& s = store();
  if (row.connection == 0 || row.connection != s.generation.load() || !records_hold_covers(row.dev, row.ino) ||
      g_row_versions[row_stripe(row.dev, row.ino)].load() != row.version)
    return false;
  t_row = RememberedRow{records_hold(), row};
  return true;
}

void forget_facts_of_removed(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return;
  auto lock = lock_record_of(st.st_dev, st.st_ino);
  auto alone = FileOpen::acquire(st.st_dev, st.st_ino, true);
  if (!alone) return;
  (void)forget_facts(st);
}

namespace {

// The inode numbers of the rows kept on this device.
Result<std::unordered_set<ino_t>> inodes_kept_on(Store& s, dev_t dev) {
  const auto file = facts_file();
  std::lock_guard lock(s.mu);
  auto db = connection(s, file);
  if (!db) return fail(db.error());
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(*db, "SELECT ino FROM facts WHERE dev = ?1", -1, &raw, nullptr) != SQLITE_OK)
    return fail(db_error(*db, "read"));
  const Statement statement(raw);
  sqlite3_bind_int64(raw, 1, static_cast<sqlite3_int64>(dev));
  std::unordered_set<ino_t> inodes;
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) inodes.insert(static_cast<ino_t>(sqlite3_column_int64(raw, 0)));
  if (stepped != SQLITE_DONE) return fail(failed_step(s, *db, "read"));
  return inodes;
}

// Whether another registered root may hold files on the folder's file system: its rows are then
// not the folder's alone to judge, and go only once no walk has seen them for a while. Another root is looked at
// through its parent folder, never through the root itself, which may be served by this process's own mount.
bool shares_its_file_system(const fs::path& folder, dev_t dev) {
  auto registry = SyncRootRegistry::for_user();
  if (!registry) return true;
  auto roots = registry->roots();
  if (!roots) return true;
  std::error_code ec;
  const fs::path own = fs::weakly_canonical(folder, ec);
  for (const SyncRootRecord& root : *roots) {
    if (root.path == folder || root.path == own) continue;
    struct stat st {};
    if (lstat(root.path.parent_path().c_str(), &st) != 0 || st.st_dev == dev) return true;
  }
  return false;
}

// A file that has its own bits back, whole, and no saved mode: its row outlived the last step of
// bringing them back.
bool whole_with_own_bits(const fs::path& path, const struct stat& st) {
  if ((st.st_mode & 0444) == 0) return false;
  char mode[64];
  if (lgetxattr(path.c_str(), kModeAttribute, mode, sizeof mode) >= 0 || errno != ENODATA) return false;
  std::string bytes(64 * 1024, '\0');
  const ssize_t n = lgetxattr(path.c_str(), kRecordAttribute, bytes.data(), bytes.size());
  if (n < 0) return false;
  auto record = decode_record(std::string_view(bytes.data(), static_cast<std::size_t>(n)));
  return record && record->fully_on_disk(static_cast<std::uint64_t>(st.st_size));
}

// A row that no walk of any folder on its file system has seen for this long is of a file that
// went: each folder is walked at every connection.
constexpr std::int64_t kUnseenFor = 7 * 24 * 3600;  // seconds

// With every file's records held, after a walk of a folder on the device: the rows it saw are
// stamped as seen now; the others go, at once where the folder is alone on its file system, or
// else once no walk has seen them for kUnseenFor (they may be another folder's).
Result<void> settle_rows_after_walk(Store& s, dev_t dev, const std::unordered_set<ino_t>& kept,
                                    const std::unordered_set<ino_t>& alive, bool alone) {
  const auto file = facts_file();
  std::lock_guard lock(s.mu);
  t_row.hold = 0;
  auto db = connection(s, file);
  if (!db) return fail(db.error());
  const char* drop = alone ? "DELETE FROM facts WHERE dev = ?1 AND ino = ?2"
                           : "DELETE FROM facts WHERE dev = ?1 AND ino = ?2 AND "
                             "(seen IS NULL OR seen < CAST(strftime('%s', 'now') AS INTEGER) - ?3)";
  const char* stamp = "UPDATE facts SET seen = CAST(strftime('%s', 'now') AS INTEGER) WHERE dev = ?1 AND ino = ?2";
  sqlite3_stmt* raw_drop = nullptr;
  sqlite3_stmt* raw_stamp = nullptr;
  if (sqlite3_prepare_v2(*db, drop, -1, &raw_drop, nullptr) != SQLITE_OK) return fail(db_error(*db, "forgotten"));
  const Statement dropping(raw_drop);
  if (sqlite3_prepare_v2(*db, stamp, -1, &raw_stamp, nullptr) != SQLITE_OK) return fail(db_error(*db, "kept"));
  const Statement stamping(raw_stamp);
  if (sqlite3_exec(*db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(db_error(*db, "forgotten"));
  int stepped = SQLITE_DONE;
  for (ino_t ino : kept) {
    const bool seen = alive.contains(ino);
    sqlite3_stmt* statement = seen ? raw_stamp : raw_drop;
    sqlite3_reset(statement);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(dev));
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(ino));
    if (!seen && !alone) sqlite3_bind_int64(statement, 3, kUnseenFor);
    stepped = sqlite3_step(statement);
    if (stepped != SQLITE_DONE) break;
    if (!seen) ++g_row_versions[row_stripe(dev, ino)];
  }
  if (stepped != SQLITE_DONE) {
    const SyncError error = failed_step(s, *db, "forgotten");
    (void)sqlite3_exec(*db, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(error);
  }
  if (sqlite3_exec(*db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_error(*db, "forgotten"));
  return {};
}

}  // namespace

Result<void> forget_facts_of_gone_files(const fs::path& folder) {
  struct stat top {};
  if (lstat(folder.c_str(), &top) != 0) return fail(last_os_error());
  const bool alone = !shares_its_file_system(folder, top.st_dev);
  Store& s = store();
  // Read before the walk: a row kept meanwhile is of a file the walk may not have seen.
  auto kept = inodes_kept_on(s, top.st_dev);
  if (!kept) return fail(kept.error());
  if (kept->empty()) return {};
  std::unordered_set<ino_t> alive;
  std::unordered_set<ino_t> bits_back;  // this folder's, with nothing of the layer's left
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != top.st_dev) continue;
    if (!kept->contains(st.st_ino)) continue;
    (whole_with_own_bits(it->path(), st) ? bits_back : alive).insert(st.st_ino);
  }
  // A walk cut short has not seen every file: nothing is taken for gone.
  if (error) return fail(SyncError::io(error.value()));
  auto lock = lock_records();
  for (ino_t ino : bits_back) {
    if (auto gone = forget_row(s, top.st_dev, ino); !gone) return gone;
    kept->erase(ino);
  }
  return settle_rows_after_walk(s, top.st_dev, *kept, alive, alone);
}

void release_facts_connection() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.close();
}

}  // namespace vostal::cloud
