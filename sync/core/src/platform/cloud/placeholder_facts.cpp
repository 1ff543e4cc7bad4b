// The layer's table of facts: one SQLite file per user, one row per file (device and inode),
// written in the same order as the file's own changes (see placeholder_mode.cpp).
#include "platform/cloud/placeholder_facts.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cloud/sync_root_registry.h"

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
  std::mutex mu;
  fs::path file;
  // Prepared once per connection, finalized before it closes.
  Statement keep, read, forget;
  Db db;
  void close() {
    keep.reset();
    read.reset();
    forget.reset();
    db.reset();
    file.clear();
  }
};

Store& store() {
  static Store* s = new Store;  // fetch threads may still finish after static destruction
  return *s;
}

Result<fs::path> facts_file() {
  auto registry = SyncRootRegistry::for_user();
  if (!registry) return fail(registry.error());
  return registry->file().parent_path() / "facts.db";
}

// With the store's mutex held.
Result<sqlite3*> connection(Store& s) {
  auto file = facts_file();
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

void bind_file(sqlite3_stmt* statement, const struct stat& st) {
  sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(st.st_dev));
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(st.st_ino));
}

}  // namespace

Result<void> keep_facts(const struct stat& st, const LayerFacts& facts) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  auto db = connection(s);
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
  if (sqlite3_step(st_) != SQLITE_DONE) return fail(db_error(*db, "kept"));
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
  std::lock_guard lock(s.mu);
  auto db = connection(s);
  if (!db) return fail(db.error());
  auto statement =
      prepared(*db, s.read, "SELECT size, mtime_ns, own_mode, record FROM facts WHERE dev = ?1 AND ino = ?2");
  if (!statement) return fail(statement.error());
  sqlite3_stmt* st_ = *statement;
  const ResetAfter done{st_};
  bind_file(st_, st);
  const int stepped = sqlite3_step(st_);
  if (stepped == SQLITE_DONE) return std::optional<LayerFacts>{};
  if (stepped != SQLITE_ROW) return fail(db_error(*db, "read"));
  const bool unchanged = sqlite3_column_int64(st_, 0) == static_cast<sqlite3_int64>(st.st_size) &&
                         sqlite3_column_int64(st_, 1) == mtime_ns(st);
  LayerFacts facts;
  if (sqlite3_column_type(st_, 2) != SQLITE_NULL)
    facts.own_mode = static_cast<mode_t>(sqlite3_column_int64(st_, 2)) & 07777;
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(st_, 3));
  auto record =
      decode_record(std::string_view(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, 3))));
  if (!record) return fail(record.error());
  facts.record = std::move(*record);
  facts.changed = !unchanged;
  return std::optional<LayerFacts>(std::move(facts));
}

Result<void> forget_facts(const struct stat& st) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  auto db = connection(s);
  if (!db) return fail(db.error());
  auto statement = prepared(*db, s.forget, "DELETE FROM facts WHERE dev = ?1 AND ino = ?2");
  if (!statement) return fail(statement.error());
  const ResetAfter done{*statement};
  bind_file(*statement, st);
  if (sqlite3_step(*statement) != SQLITE_DONE) return fail(db_error(*db, "forgotten"));
  return {};
}

void release_facts_connection() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.close();
}

}  // namespace vostal::cloud
