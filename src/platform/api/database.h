#pragma once
// The guide database as the core sees it: statements with bound values.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/datetime.h"

namespace norvex {

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};
using DbValue = std::variant<Null, int64_t, std::u16string, DateTime>;

// A failure of the engine that the caller cannot handle row by row: the file missing or not a
// database, locked, read-only, disk full. what() names the path and the reason.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ExecResult {
  kDone,
  kRefused,  // a row the table's keys or rules refuse; nothing was changed by the statement
};

using DbRow = std::vector<DbValue>;

class DatabaseConnection {
 public:
  virtual ~DatabaseConnection() = default;
  // Runs one statement with "?" parameters bound in order. Throws DatabaseError.
  virtual ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params = {}) = 0;
  // Runs a query; returns its column names and rows. A date-time column comes back as the
  // engine keeps it: a DateTime, or its text (FormatDatabaseDateTime). Throws DatabaseError.
  virtual std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                                   std::vector<std::string>* column_names = nullptr) = 0;
  // Runs a query and hands each row to each as the engine returns it; the row is reused for the
  // next one. Throws DatabaseError, or what each throws (the query then ends).
  virtual void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                         const std::function<void(const DbRow& row)>& each) {
    for (const DbRow& row : Query(sql, params)) each(row);
  }
  // Runs notice (once per wait) when a statement has waited more than a second for a lock
  // that another program holds; the wait goes on to the engine's bound.
  virtual void SetLockWaitNotice(std::function<void()> notice) { static_cast<void>(notice); }
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

class DatabaseEngine {
 public:
  virtual ~DatabaseEngine() = default;
  // Opens an existing database for shared read-write use; never creates it. Throws DatabaseError.
  virtual std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                                   const std::string& password) = 0;
  // Compacts database through copy, a name that must not exist yet: writes a compacted copy
  // there, checks it (it opens, passes the engine's integrity check and holds as many rows in
  // every table), then puts it in the database's place in one step. Throws DatabaseError naming
  // the step and the reason; the database is then unchanged and a copy this call wrote is gone.
  virtual void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
                       const std::string& password) = 0;
  // Writes a consistent copy of source to destination (replacing it), as the database stands
  // once an interrupted writer's changes are undone, and checks the copy. Throws DatabaseError;
  // an engine that cannot make one throws.
  virtual void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const std::string& password) {
    static_cast<void>(destination);
    static_cast<void>(password);
    throw DatabaseError("guide database " + source.string() + ": this engine makes no backups");
  }
};

}  // namespace norvex
