// The layer's table of facts: one SQLite file per user, one row per file (device and inode),
// written in the same order as the file's own changes (see placeholder_mode.cpp).
#include "platform/cloud/placeholder_facts.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/cloud/sync_root_registry.h"
#include "platform/spinning_mutex.h"
#include "platform/threads.h"

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS facts(dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL, "
    "mtime_ns INTEGER NOT NULL, own_mode INTEGER, record BLOB NOT NULL, PRIMARY KEY(dev, ino)) WITHOUT ROWID";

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
  Statement keep, read, forget;
  Db db;
  int log_pages = 0;  // the log's length after the last commit
  void close() {
    keep.reset();
    read.reset();
    forget.reset();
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
constexpr int kFoldStep = 1000;  // pages of the log

struct Folding {
  std::mutex mu;
  std::condition_variable wanted;
  fs::path file;  // the table whose log is to be folded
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

void keep_folding(Folding& f) {
  Db db;
  fs::path open_file;
  std::unique_lock lock(f.mu);
  for (;;) {
    f.wanted.wait(lock, [&] { return f.asked; });
    f.asked = false;
    const fs::path file = f.file;
    lock.unlock();
    if (file != open_file) {
      db.reset();
      open_file.clear();
      sqlite3* raw = nullptr;
      const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      db.reset(raw);
      if (opened == SQLITE_OK) {
        sqlite3_busy_timeout(raw, 1000);
        open_file = file;
      } else {
        db.reset();
      }
    }
    // A writer keeps writing meanwhile; what it adds is folded next time.
    if (db) (void)sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

void ask_to_fold(const fs::path& file) {
  Folding& f = folding();
  std::lock_guard lock(f.mu);
  f.file = file;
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
    ask_to_fold(s.file);
  }
  return SQLITE_OK;
}

// With the store's mutex held; the table's file found before taking it.
Result<sqlite3*> connection(Store& s, const Result<fs::path>& file) {
  if (!file) return fail(file.error());
  if (s.db && s.file == *file) return s.db.get();
  s.close();
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (!ec) fs::permissions(file->parent_path(), fs::perms::owner_all, ec);
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(file->c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (opened != SQLITE_OK) return fail(db_error(raw, "opened"));
  sqlite3_busy_timeout(raw, 10000);
  // A kill never loses a commit in WAL mode without a sync; only a crash of the machine could.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema}) {
    if (sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_error(raw, "opened"));
  }
  sqlite3_wal_hook(raw, &on_commit, &s);
  s.generation.store(g_connections.fetch_add(1) + 1);
  s.db = std::move(db);
  s.file = *file;
  return s.db.get();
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
  facts.changed = t_row.row.size != static_cast<std::int64_t>(st.st_size) || t_row.row.mtime_ns != mtime_ns(st);
  return std::optional<LayerFacts>(std::move(facts));
}

void bind_file(sqlite3_stmt* statement, const struct stat& st) {
  sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(st.st_dev));
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(st.st_ino));
}

}  // namespace

Result<void> keep_facts(const struct stat& st, const LayerFacts& facts) {
  const auto file = facts_file();
  Store& s = store();
  std::lock_guard lock(s.mu);
  t_row.hold = 0;
  auto db = connection(s, file);
  if (!db) return fail(db.error());
  auto statement = prepared(*db, s.keep,
                            "INSERT OR REPLACE INTO facts(dev, ino, size, mtime_ns, own_mode, record) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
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
  const int stepped = sqlite3_step(st_);
  ++g_row_versions[row_stripe(st.st_dev, st.st_ino)];
  if (stepped != SQLITE_DONE) return fail(db_error(*db, "kept"));
  remember(s, st, &facts);
  return {};
}

Result<std::optional<LayerFacts>> facts_of(const struct stat& st) {
  auto kept = facts_as_kept(st);
  if (!kept) return fail(kept.error());
  if (*kept && (*kept)->changed) (*kept)->record.on_disk.clear();
  return kept;
}

Result<std::optional<LayerFacts>> facts_as_kept(const struct stat& st) {
  Store& s = store();
  if (auto known = remembered(s, st)) return std::move(*known);
  const auto file = facts_file();
  std::lock_guard lock(s.mu);
  auto db = connection(s, file);
  if (!db) return fail(db.error());
  auto statement =
      prepared(*db, s.read, "SELECT size, mtime_ns, own_mode, record FROM facts WHERE dev = ?1 AND ino = ?2");
  if (!statement) return fail(statement.error());
  sqlite3_stmt* st_ = *statement;
  const ResetAfter done{st_};
  bind_file(st_, st);
  const int stepped = sqlite3_step(st_);
  if (stepped == SQLITE_DONE) {
    remember(s, st, nullptr);
    return std::optional<LayerFacts>{};
  }
  if (stepped != SQLITE_ROW) return fail(db_error(*db, "read"));
  const std::int64_t kept_size = sqlite3_column_int64(st_, 0);
  const std::int64_t kept_mtime = sqlite3_column_int64(st_, 1);
  const bool unchanged = kept_size == static_cast<sqlite3_int64>(st.st_size) && kept_mtime == mtime_ns(st);
  LayerFacts facts;
  if (sqlite3_column_type(st_, 2) != SQLITE_NULL)
    facts.own_mode = static_cast<mode_t>(sqlite3_column_int64(st_, 2)) & 07777;
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(st_, 3));
  auto record =
      decode_record(std::string_view(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, 3))));
  if (!record) return fail(record.error());
  facts.record = std::move(*record);
  facts.changed = !unchanged;
  remember(s, st, &facts);
  t_row.row.size = kept_size;  // as the row has them, not as the file has them now
  t_row.row.mtime_ns = kept_mtime;
  return std::optional<LayerFacts>(std::move(facts));
}

Result<void> forget_facts(const struct stat& st) {
  const auto file = facts_file();
  Store& s = store();
  std::lock_guard lock(s.mu);
  t_row.hold = 0;
  auto db = connection(s, file);
  if (!db) return fail(db.error());
  auto statement = prepared(*db, s.forget, "DELETE FROM facts WHERE dev = ?1 AND ino = ?2");
  if (!statement) return fail(statement.error());
  const ResetAfter done{*statement};
  bind_file(*statement, st);
  const int stepped = sqlite3_step(*statement);
  ++g_row_versions[row_stripe(st.st_dev, st.st_ino)];
  if (stepped != SQLITE_DONE) return fail(db_error(*db, "forgotten"));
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

void release_facts_connection() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.close();
}

}  // namespace vostal::cloud
