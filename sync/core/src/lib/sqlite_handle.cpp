// Owning handles for SQLite connections, statements and transactions.
#include "lib/sqlite_handle.h"

#include <climits>
#include <utility>

namespace vostal {

namespace {

// Names a SQLite storage class for the type_mismatch message, with REAL standing for SQLITE_FLOAT
// as in SQLite's own type names.
const char* storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    case SQLITE_NULL:
      return "NULL";
  }
  // Reached only for a code outside the five storage classes, so the message still reads as a
  // sentence.
  return "an unknown type";
}

}  // namespace

// A null connection has no message to read, so the text falls back to out of memory.
SyncError sqlite_error(sqlite3* db) { return SyncError::db(db ? sqlite3_errmsg(db) : "out of memory"); }

Result<SqliteConnection> SqliteConnection::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands out a handle even when opening fails; it must be closed too.
  SqliteConnection conn(raw);
  // conn already owns raw, so both failure returns close the handle as conn goes out of scope. A
  // null raw leaves only the generic text of the return code.
  if (rc != SQLITE_OK) {
    if (!raw) return fail(SyncError::db(sqlite3_errstr(rc)));
    return fail(sqlite_error(raw));
  }
  return conn;
}

Result<void> SqliteConnection::set_busy_timeout(int milliseconds) {
  // From here on, a locked database makes statements wait up to this many milliseconds before they
  // fail as busy.
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return fail(sqlite_error(db_.get()));
  return {};
}

Result<void> SqliteConnection::exec(const char* sql) const {
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // SQLite allocates the message, so it is copied into text before sqlite3_free releases it.
  // Without a message, the return code's generic text is used.
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(SyncError::db(std::move(text)));
}

Result<SqliteStatement> SqliteStatement::prepare(const SqliteConnection& db, std::string_view sql) {
  // sqlite3_prepare_v2 takes the length as an int, so a longer text is refused rather than cut
  // short by the cast.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail(SyncError::db("statement too long"));
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // stmt owns raw before any check, so a handle left by a failed prepare is still finalized.
  SqliteStatement stmt(raw);
  if (rc != SQLITE_OK) return fail(sqlite_error(db.get()));
  // Whitespace or a comment alone prepares to nothing.
  if (!raw) return fail(SyncError::db("empty statement"));
  return stmt;
}

Result<void> SqliteStatement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return fail(error());
  return {};
}

Result<void> SqliteStatement::bind_text(int index, std::string_view text) {
  // SQLITE_STATIC tells SQLite not to copy the text. It reads the caller's buffer until the
  // binding is cleared or replaced, or the statement is finalized.
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> SqliteStatement::bind_optional_text(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  return bind_text(index, *text);
}

Result<void> SqliteStatement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_.get(), index)); }

Result<void> SqliteStatement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<void> SqliteStatement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_.get(), index, value));
}

// Any result other than ROW or DONE is an error, taken from the connection's latest message.
Result<bool> SqliteStatement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error());
}

// Steps until DONE and discards any rows. The first failing step ends the loop with its error.
Result<void> SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
  }
}

// Clearing the bindings drops the pointers SQLITE_STATIC left to the caller's texts. Every
// parameter must be bound again before the next run, since unbound ones read as NULL.
Result<void> SqliteStatement::reset() {
  // reset repeats the last step's error, which was already reported.
  sqlite3_reset(stmt_.get());
  if (sqlite3_clear_bindings(stmt_.get()) != SQLITE_OK) return fail(error());
  return {};
}

// For example, a column named size that holds TEXT, read as an integer, gives "column size holds
// TEXT where INTEGER was expected". A column without a name shows its index instead.
SyncError SqliteStatement::type_mismatch(int column, const char* expected) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return SyncError::db(std::string("column ") + (name ? name : std::to_string(column)) + " holds " +
                       storage_type_name(sqlite3_column_type(stmt_.get(), column)) + " where " + expected +
                       " was expected");
}

Result<std::string_view> SqliteStatement::column_text_view(int column) const {
  // The type is checked first because sqlite3_column_text would otherwise silently turn a number
  // or blob into text.
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return fail(type_mismatch(column, "TEXT"));
  const unsigned char* text = sqlite3_column_text(stmt_.get(), column);
  if (!text) return fail(error());  // out of memory while converting
  int bytes = sqlite3_column_bytes(stmt_.get(), column);
  // The length is read after the pointer, so it is the length of the text just returned. The view
  // keeps any embedded NUL bytes.
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

Result<std::optional<std::string_view>> SqliteStatement::column_optional_text_view(int column) const {
  // NULL is handled here because column_text_view would report it as a mismatch.
  if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::optional<std::string_view>();
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return fail(type_mismatch(column, "TEXT or NULL"));
  auto text = column_text_view(column);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string_view>(*text);
}

Result<std::string> SqliteStatement::column_text(int column) const {
  auto text = column_text_view(column);
  if (!text) return fail(std::move(text.error()));
  return std::string(*text);
}

Result<std::optional<std::string>> SqliteStatement::column_optional_text(int column) const {
  auto text = column_optional_text_view(column);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**text));
}

Result<std::int64_t> SqliteStatement::column_int64(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return fail(type_mismatch(column, "INTEGER"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<double> SqliteStatement::column_double(int column) const {
  // An INTEGER becomes the double of the same value. Above 2^53, low bits can be lost.
  switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_.get(), column);
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt_.get(), column));
  }
  return fail(type_mismatch(column, "REAL"));
}

// A transaction object exists only once the BEGIN has run. It keeps the raw connection, which must
// outlive it.
Result<SqliteTransaction> SqliteTransaction::begin(const SqliteConnection& db, const char* statement) {
  auto begun = db.exec(statement);
  if (!begun) return fail(std::move(begun.error()));
  return SqliteTransaction(db.get());
}

Result<SqliteTransaction> SqliteTransaction::begin_deferred(const SqliteConnection& db) {
  return begin(db, "BEGIN DEFERRED");
}

Result<SqliteTransaction> SqliteTransaction::begin_immediate(const SqliteConnection& db) {
  return begin(db, "BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() { rollback_if_open(); }

// db_ is cleared only on success. On failure, rollback_if_open ends whatever COMMIT left open, and
// the destructor then finds nothing to do.
Result<void> SqliteTransaction::commit() {
  sqlite3* db = db_;
  char* message = nullptr;
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, &message);
  if (rc == SQLITE_OK) {
    db_ = nullptr;
    return {};
  }
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  rollback_if_open();
  return fail(SyncError::db(std::move(text)));
}

void SqliteTransaction::rollback_if_open() {
  // A failed COMMIT (busy, for one) leaves the transaction open; some errors
  // end it on their own. Roll back only what is still open.
  if (db_ && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // Cleared in every case, so a later call, from the destructor for one, never rolls back twice.
  db_ = nullptr;
}

}  // namespace vostal
