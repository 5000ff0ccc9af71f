#pragma once
// The guide database as the core sees it: statements with bound values.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"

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

// What a DatabaseError of the guide database file says, whichever engine met it: a Japanese lead,
// the path, and the engine's own words.
inline constexpr std::string_view kGuideDatabaseFailureLead =
    "番組表の D/B を使えません guide database ";
inline std::string GuideDatabaseFailureText(std::string_view path, std::string_view reason) {
  std::string text(kGuideDatabaseFailureLead);
  text += path;
  text += ": ";
  text += reason;
  return text;
}

enum class ExecResult {
  kDone,
  kRefused,  // a row the table's keys or rules refuse; nothing was changed by the statement
};

using DbRow = std::vector<DbValue>;

// A row whose texts are UTF-8 (DatabaseConnection::QueryEachUtf8).
using DbUtf8Value = std::variant<Null, int64_t, std::string, DateTime>;
using DbUtf8Row = std::vector<DbUtf8Value>;

// The UTF-8 of a text; an unpaired surrogate, which UTF-8 cannot carry, as its own three bytes
// (as WTF-8 keeps it), so that the bytes name every unit of the text.
inline std::string TextToColumnUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Deletes, for one value of a shared column, the rows of one key after another (a day's rows,
// station by station).
class KeyedDeletion {
 public:
  virtual ~KeyedDeletion() = default;
  // Deletes the rows of key. Throws DatabaseError.
  virtual void Delete(const DbValue& key) = 0;
};

class DatabaseConnection {
 public:
  virtual ~DatabaseConnection() = default;
  // Runs one statement with "?" parameters bound in order. Throws DatabaseError.
  virtual ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params = {}) = 0;
  // The engine's own words (UTF-8) for the last statement that Execute returned kRefused for.
  virtual std::string RefusalReason() const { return {}; }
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
  // QueryEach with each text as TextToColumnUtf8 makes it of the text QueryEach hands: an engine
  // that keeps UTF-8 hands its own bytes, with no conversion on the way.
  virtual void QueryEachUtf8(std::string_view sql, const std::vector<DbValue>& params,
                             const std::function<void(const DbUtf8Row& row)>& each) {
    DbUtf8Row utf8;
    QueryEach(sql, params, [&](const DbRow& row) {
      utf8.resize(row.size());
      for (size_t c = 0; c < row.size(); ++c) {
        std::visit(
            [&](const auto& value) {
              if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::u16string>) {
                utf8[c] = TextToColumnUtf8(value);
              } else {
                utf8[c] = value;
              }
            },
            row[c]);
      }
      each(utf8);
    });
  }
  // Runs notice (once per wait) when a statement has waited more than a second for a lock
  // that another program holds; the wait goes on to the engine's bound.
  virtual void SetLockWaitNotice(std::function<void()> notice) { static_cast<void>(notice); }
  // Runs yield at every pause of a wait for another program's lock, so that the window stays
  // alive meanwhile; what it throws ends the wait and the statement, and goes on from there.
  virtual void SetLockWaitYield(std::function<void()> yield) { static_cast<void>(yield); }
  // Runs yield now and then inside a statement that runs long before its first row comes (a
  // query that sorts or scans millions of rows), so that the window stays alive and a request to
  // end the process is noticed; what it throws ends the statement (and the transaction it was
  // in) and goes on from there. An engine that cannot break into a statement ignores it.
  virtual void SetStatementYield(std::function<void()> yield) { static_cast<void>(yield); }
  // The connection reads the rows it needs once, in one pass (an export): the engine then keeps
  // little of the file in memory, whatever the database's size. Before the first statement.
  virtual void SetSinglePass() {}
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // Whether the open transaction can hold units of its own that are undone alone (SQLite's
  // savepoints). Access SQL has none: a caller then gives each unit a transaction of its own.
  virtual bool HasSavepoints() const { return false; }
  // Starts a unit inside the open transaction; Keep ends it with its changes, Undo without
  // them. Only where HasSavepoints(). Throw DatabaseError.
  virtual void SavepointBegin() { throw DatabaseError("this engine has no savepoints"); }
  virtual void SavepointKeep() { throw DatabaseError("this engine has no savepoints"); }
  virtual void SavepointUndo() { throw DatabaseError("this engine has no savepoints"); }

  // The most rows that one transaction may change on this engine; 0 for no bound. Jet holds at
  // most MaxLocksPerFile locks (9,500 by default) in a transaction and fails the statement that
  // needs more: a caller that deletes many rows then deletes them in pieces, each committed alone.
  virtual size_t TransactionRowBound() const { return 0; }

  // A deletion of table's rows whose shared_column holds shared_value, key_column's value by
  // value: each Delete removes what the plain form would remove at that moment. The plain form,
  // which every engine runs, is one "DELETE FROM table WHERE key_column = ? AND shared_column =
  // ?" per key; an engine may instead find the rows of every key, and of the later values that
  // the next calls ask for, with one scan. The names are the program's own, never input.
  virtual std::unique_ptr<KeyedDeletion> KeyedDelete(std::string_view table,
                                                     std::string_view key_column,
                                                     std::string_view shared_column,
                                                     const DbValue& shared_value);
};

// The plain form of DatabaseConnection::KeyedDelete.
class PlainKeyedDeletion : public KeyedDeletion {
 public:
  PlainKeyedDeletion(DatabaseConnection& db, std::string_view table, std::string_view key_column,
                     std::string_view shared_column, DbValue shared_value)
      : db_(db),
        sql_("DELETE FROM " + std::string(table) + " WHERE " + std::string(key_column) +
             " = ? AND " + std::string(shared_column) + " = ?"),
        shared_value_(std::move(shared_value)) {}
  void Delete(const DbValue& key) override { db_.Execute(sql_, {key, shared_value_}); }

 private:
  DatabaseConnection& db_;
  std::string sql_;
  DbValue shared_value_;
};

inline std::unique_ptr<KeyedDeletion> DatabaseConnection::KeyedDelete(
    std::string_view table, std::string_view key_column, std::string_view shared_column,
    const DbValue& shared_value) {
  return std::make_unique<PlainKeyedDeletion>(*this, table, key_column, shared_column,
                                              shared_value);
}

// A connection that passes every call on to another: the base of a decorator, which overrides
// only what it watches, so that no capability of the inner connection is lost on the way.
class ForwardingConnection : public DatabaseConnection {
 public:
  explicit ForwardingConnection(std::unique_ptr<DatabaseConnection> inner)
      : inner_(std::move(inner)) {}

  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    return inner_->Execute(sql, params);
  }
  std::string RefusalReason() const override { return inner_->RefusalReason(); }
  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    return inner_->Query(sql, params, column_names);
  }
  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow& row)>& each) override {
    inner_->QueryEach(sql, params, each);
  }
  // QueryEachUtf8 keeps its default, through QueryEach: a decorator that watches QueryEach
  // then sees those reads too, at the cost of the texts' conversion.
  void SetLockWaitNotice(std::function<void()> notice) override {
    inner_->SetLockWaitNotice(std::move(notice));
  }
  void SetLockWaitYield(std::function<void()> yield) override {
    inner_->SetLockWaitYield(std::move(yield));
  }
  void SetStatementYield(std::function<void()> yield) override {
    inner_->SetStatementYield(std::move(yield));
  }
  void SetSinglePass() override { inner_->SetSinglePass(); }
  void Begin() override { inner_->Begin(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  bool HasSavepoints() const override { return inner_->HasSavepoints(); }
  void SavepointBegin() override { inner_->SavepointBegin(); }
  void SavepointKeep() override { inner_->SavepointKeep(); }
  void SavepointUndo() override { inner_->SavepointUndo(); }
  size_t TransactionRowBound() const override { return inner_->TransactionRowBound(); }
  std::unique_ptr<KeyedDeletion> KeyedDelete(std::string_view table, std::string_view key_column,
                                             std::string_view shared_column,
                                             const DbValue& shared_value) override {
    return inner_->KeyedDelete(table, key_column, shared_column, shared_value);
  }

 private:
  std::unique_ptr<DatabaseConnection> inner_;
};

class DatabaseEngine {
 public:
  virtual ~DatabaseEngine() = default;
  // Why this engine cannot work on this machine at all (its driver is not installed), in words
  // for the user: what is missing and what to install; empty when it can.
  virtual std::string Unavailable() { return {}; }
  // Opens an existing database for shared read-write use; never creates it. Throws DatabaseError.
  virtual std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                                   const std::string& password) = 0;
  // Opens an existing database for shared reading alone: nothing is ever written to the file or
  // beside it, so a user who may only read the file, or its folder, can use it; a statement that
  // would write throws. What reading then needs and cannot have (an interrupted writer's changes
  // to undo first) is said in the DatabaseError. An engine without a read-only mode refuses.
  virtual std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                           const std::string& password) {
    static_cast<void>(password);
    throw DatabaseError(
        GuideDatabaseFailureText(file.string(), "this engine opens nothing read-only"));
  }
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

// An engine over another that opens every database read-only and refuses what would write
// (compaction, backups): what a run that must change nothing is given, so that no path of it can
// write by mistake.
class ReadOnlyEngine : public DatabaseEngine {
 public:
  explicit ReadOnlyEngine(DatabaseEngine& inner) : inner_(inner) {}

  std::string Unavailable() override { return inner_.Unavailable(); }
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override {
    return inner_.OpenReadOnly(file, password);
  }
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                   const std::string& password) override {
    return inner_.OpenReadOnly(file, password);
  }
  void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
               const std::string& password) override {
    static_cast<void>(copy);
    static_cast<void>(password);
    throw DatabaseError(GuideDatabaseFailureText(database.string(), kRefusal));
  }
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override {
    static_cast<void>(destination);
    static_cast<void>(password);
    throw DatabaseError(GuideDatabaseFailureText(source.string(), kRefusal));
  }

 private:
  static constexpr char kRefusal[] = "opened read-only: nothing is written";
  DatabaseEngine& inner_;
};

}  // namespace norvex
