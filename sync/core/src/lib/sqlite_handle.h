// Owning handles for SQLite: one connection, one prepared statement, one transaction.
// Every failure becomes a Db error carrying SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ground/error.h"

namespace vostal {

// Db error with the connection's latest message.
SyncError sqlite_error(sqlite3* db);

class SqliteConnection {
 public:
  // Opens (or creates) the file for reading and writing, without SQLite's own
  // connection mutex: each connection is used by one thread at a time.
  static Result<SqliteConnection> open(const std::filesystem::path& file);

  sqlite3* get() const { return db_.get(); }
  Result<void> set_busy_timeout(int milliseconds);
  // Runs one or more statements that give no rows we read.
  Result<void> exec(const char* sql) const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// A statement prepared for one operation; finalized when dropped.
// Text bindings refer to the caller's text, which must outlive the step.
class SqliteStatement {
 public:
  static Result<SqliteStatement> prepare(const SqliteConnection& db, std::string_view sql);

  // Parameters count from 1, as in SQLite.
  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_optional_text(int index, const std::optional<std::string>& text);
  Result<void> bind_null(int index);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Runs a statement that changes rows and gives none back.
  Result<void> run();
  // Makes the statement ready for another set of parameters.
  Result<void> reset();

  // Columns count from 0. Each read checks the stored type; a value of
  // another type is a Db error naming the column and both types.
  Result<std::string> column_text(int column) const;
  Result<std::optional<std::string>> column_optional_text(int column) const;
  // The same texts as SQLite holds them: valid until the next step, reset or finalize.
  Result<std::string_view> column_text_view(int column) const;
  Result<std::optional<std::string_view>> column_optional_text_view(int column) const;
  Result<std::int64_t> column_int64(int column) const;
  // Takes an INTEGER value as the float of the same value.
  Result<double> column_double(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SyncError error() const { return sqlite_error(sqlite3_db_handle(stmt_.get())); }
  SyncError type_mismatch(int column, const char* expected) const;
  Result<void> check_bind(int rc) const;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// An explicit transaction; rolled back when dropped before commit().
class SqliteTransaction {
 public:
  static Result<SqliteTransaction> begin_deferred(const SqliteConnection& db);
  // Takes the write lock at once, waiting as the busy timeout allows: a transaction that
  // reads before it writes cannot then fail on another connection's write in between.
  static Result<SqliteTransaction> begin_immediate(const SqliteConnection& db);
  SqliteTransaction(SqliteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  ~SqliteTransaction();

  Result<void> commit();

 private:
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}
  static Result<SqliteTransaction> begin(const SqliteConnection& db, const char* statement);
  void rollback_if_open();
  sqlite3* db_;  // null once committed or rolled back
};

}  // namespace vostal
