/*
 * Opens SQLite files and runs SQL on them for the database interface, turning failures into
 * DatabaseError texts that name the file. SqliteEngine::Open tests the file and hands the raw
 * handle to a SqliteConnection, which caches prepared statements by their SQL. Execute and Query
 * borrow a cached statement through a scoped Statement that binds the values and resets it
 * afterwards. Compact goes through such a connection, while Backup works on two plain handles and
 * checks the copy.
 */
#include "platform/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/text.h"

namespace norvex {

// Zero padding gives fixed widths, so for years 0 to 9999 comparing the texts also compares the
// times: 5 March 2024, 7:08:09 becomes "2024-03-05 07:08:09".
std::string SqliteDateTimeText(const DateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

namespace {

std::string ErrorText(const std::filesystem::path& file, std::string_view reason) {
  std::string text = "guide database ";
  text += file.string();
  text += ": ";
  text += reason;
  return text;
}

// With URI names compiled in, a plain name that starts with "file:" would be read as a URI.
std::string PlainFileName(const std::filesystem::path& file) {
  std::string name = file.string();
  // "file:a.db" becomes "./file:a.db", the same file in the current folder; other names pass
  // unchanged.
  if (name.rfind("file:", 0) == 0) name.insert(0, "./");
  return name;
}

// Owns the database handle and every statement in the cache. Neither can be shared, hence no
// copying.
class SqliteConnection : public DatabaseConnection {
 public:
  SqliteConnection(std::filesystem::path file, sqlite3* db) : file_(std::move(file)), db_(db) {}

  ~SqliteConnection() override {
    // Statements go first: sqlite3_close_v2 would otherwise keep the connection alive until the
    // last of them is finalized.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    // A transaction still open here was left by a failure: its changes must not stay.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }

  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    Statement stmt(*this, sql, params);
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return ExecResult::kDone;
      if (rc == SQLITE_ROW) continue;
      // Extended result codes are on, so the low byte holds the primary code:
      // SQLITE_CONSTRAINT_UNIQUE is 2067 (0x813), and 0x813 & 0xff is 19, SQLITE_CONSTRAINT.
      if ((rc & 0xff) == SQLITE_CONSTRAINT) return ExecResult::kRefused;
      // The message is read before unwinding resets the statement.
      Fail();
    }
  }

  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    Statement stmt(*this, sql, params);
    const int columns = sqlite3_column_count(stmt.get());
    // Names are filled in before the first step, so the caller gets them even when the result has
    // no rows.
    if (column_names != nullptr) {
      column_names->clear();
      for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt.get(), c);
        // SQLite returns null for a name when memory runs out, and a std::string must not be built
        // from null.
        column_names->push_back(name != nullptr ? name : "");
      }
    }
    std::vector<DbRow> rows;
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return rows;
      if (rc != SQLITE_ROW) Fail();
      DbRow& row = rows.emplace_back();
      row.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) row.push_back(ColumnValue(stmt.get(), c));
    }
  }

  // IMMEDIATE takes the write lock now, so a competing writer is met here rather than at the first
  // change inside the transaction.
  void Begin() override { Execute("BEGIN IMMEDIATE", {}); }
  void Commit() override { Execute("COMMIT", {}); }
  void Rollback() override {
    // The engine may already have rolled back by itself (disk full, I/O error).
    if (sqlite3_get_autocommit(db_) != 0) return;
    Execute("ROLLBACK", {});
  }

 private:
  // A cached prepared statement with its values bound, reset when the scope ends.
  class Statement {
   public:
    Statement(SqliteConnection& connection, std::string_view sql,
              const std::vector<DbValue>& params)
        : stmt_(connection.Prepare(sql)) {
      // Needed although the destructor does the same: when this constructor throws, the destructor
      // does not run, and the cached statement keeps whatever was bound so far.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      // SQLite would silently treat an unbound parameter as NULL, so a count that differs is an
      // error.
      if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt_)) != params.size()) {
        connection.Fail("statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt_)) +
                        " values, got " + std::to_string(params.size()));
      }
      for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        if (Bind(static_cast<int>(i) + 1, params[i]) != SQLITE_OK) connection.Fail();
      }
    }
    ~Statement() {
      // A statement that was stepped but not reset can hold its read lock and keep a transaction
      // from ending.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

   private:
    int Bind(int index, const DbValue& value) {
      if (std::holds_alternative<Null>(value)) return sqlite3_bind_null(stmt_, index);
      if (const auto* n = std::get_if<int64_t>(&value)) {
        return sqlite3_bind_int64(stmt_, index, *n);
      }
      if (const auto* s = std::get_if<std::u16string>(&value)) {
        // The length goes to SQLite in bytes as an int, so with two-byte units the limit is
        // 1073741823 units.
        if (s->size() > INT_MAX / sizeof(char16_t)) return SQLITE_TOOBIG;
        return sqlite3_bind_text16(stmt_, index, s->data(),
                                   static_cast<int>(s->size() * sizeof(char16_t)),
                                   SQLITE_TRANSIENT);
      }
      const std::string text = SqliteDateTimeText(std::get<DateTime>(value));
      // SQLITE_TRANSIENT makes SQLite take its own copy; the local text is gone by the time the
      // statement is stepped.
      return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    }

    sqlite3_stmt* stmt_;
  };

  // The cache keeps ownership, so callers must not finalize the result. One SQL text has one
  // statement, so two Statement scopes for the same text must not overlap; Execute and Query end
  // theirs before they return.
  sqlite3_stmt* Prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return it->second;
    if (sql.size() > INT_MAX) Fail("statement too long");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      Fail();
    }
    // Blank or comment-only SQL prepares without error but yields no statement.
    if (stmt == nullptr) Fail("empty statement");
    statements_.emplace(std::move(key), stmt);
    return stmt;
  }

  // Integers stay integers; reals and blobs take the default branch and arrive as text, so a
  // stored 1.5 comes back as "1.5". Stored date-times likewise come back as text.
  static DbValue ColumnValue(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_NULL:
        return Null{};
      case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(stmt, column));
      default: {
        const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
        // Ask for the size after the text: the first call may convert the value to UTF-16, and the
        // size belongs to the converted form. 6 bytes make 3 units.
        const int bytes = sqlite3_column_bytes16(stmt, column);
        if (text == nullptr) return std::u16string();
        return std::u16string(text, static_cast<size_t>(bytes) / sizeof(char16_t));
      }
    }
  }

  // Reports the connection's most recent error, so call it before any other SQLite call on db_.
  [[noreturn]] void Fail() { Fail(sqlite3_errmsg(db_)); }
  [[noreturn]] void Fail(const std::string& reason) {
    throw DatabaseError(ErrorText(file_, reason));
  }

  std::filesystem::path file_;
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

struct HandleCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, HandleCloser>;

Handle OpenHandle(const std::filesystem::path& file, int flags, int busy_timeout_ms) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(PlainFileName(file).c_str(), &db, flags, nullptr);
  // Taken over before the check, because SQLite usually hands out a handle even when opening
  // fails, and that one must be closed too.
  Handle handle(db);
  if (rc != SQLITE_OK) {
    throw DatabaseError(ErrorText(file, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return handle;
}

}  // namespace

std::unique_ptr<DatabaseConnection> SqliteEngine::Open(const std::filesystem::path& file,
                                                       const std::string& password) {
  // SQLite has no password; it is deliberately kept out of every text produced here.
  static_cast<void>(password);
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database.
  const int rc = sqlite3_open_v2(PlainFileName(file).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // The reason is a copy because sqlite3_errmsg's text belongs to the handle that is closed before
  // the throw.
  auto fail = [&](std::string reason) -> std::unique_ptr<DatabaseConnection> {
    sqlite3_close_v2(db);
    throw DatabaseError(ErrorText(file, reason));
  };
  if (rc != SQLITE_OK) return fail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms_);
  // Opening is lazy: a file that is not a database shows only at its first read.
  if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  // SQLite falls back to read-only for a write-protected file; the guide database must be written.
  if (sqlite3_db_readonly(db, "main") == 1) return fail(sqlite3_errstr(SQLITE_READONLY));
  // From here the connection closes the handle.
  return std::make_unique<SqliteConnection>(file, db);
}

void SqliteEngine::Compact(const std::filesystem::path& source,
                           const std::filesystem::path& destination, const std::string& password) {
  auto connection = Open(source, password);
  try {
    // The path is bound as a value, so quotes in it need no escaping.
    connection->Execute("VACUUM INTO ?", {Utf8ToText(destination.string())});
  } catch (const DatabaseError& e) {
    throw DatabaseError(std::string(e.what()) + " (compacting into " + destination.string() + ")");
  }
}

void SqliteEngine::Backup(const std::filesystem::path& source,
                          const std::filesystem::path& destination, const std::string& password) {
  static_cast<void>(password);
  Handle from = OpenHandle(source, SQLITE_OPEN_READWRITE, busy_timeout_ms_);
  // The first read rolls a hot journal back, or fails when that cannot be done.
  if (sqlite3_exec(from.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw DatabaseError(ErrorText(source, sqlite3_errmsg(from.get())));
  }
  Handle to = OpenHandle(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busy_timeout_ms_);
  sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (backup == nullptr) throw DatabaseError(ErrorText(destination, sqlite3_errmsg(to.get())));
  int rc = SQLITE_OK;
  do {
    // -1 copies all remaining pages in one step. Busy and locked are the results worth repeating;
    // any other ends the loop and is judged after the finish.
    rc = sqlite3_backup_step(backup, -1);
    // A writer elsewhere holds the lock a moment longer than the busy wait.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(100);
  } while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  // Releases the backup before either handle closes; rc still holds the last step's result.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw DatabaseError(ErrorText(source, sqlite3_errstr(rc)));

  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(to.get(), "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK) {
    throw DatabaseError(ErrorText(destination, sqlite3_errmsg(to.get())));
  }
  std::string verdict;
  if (sqlite3_step(check) == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(check, 0)) {
      verdict = reinterpret_cast<const char*>(text);
    }
  }
  // A sound database gives exactly one row, "ok"; otherwise the rows describe the damage, and the
  // first goes into the error.
  const bool whole = verdict == "ok" && sqlite3_step(check) == SQLITE_DONE;
  // Before the throw, as nothing else owns this statement.
  sqlite3_finalize(check);
  if (!whole) throw DatabaseError(ErrorText(destination, "integrity check: " + verdict));
}

}  // namespace norvex
