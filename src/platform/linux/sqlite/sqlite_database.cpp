#include "platform/linux/sqlite/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/datetime.h"
#include "base/text.h"
#include "platform/common/lock_wait/lock_wait.h"

namespace norvex {

// Connections of one engine by the device and inode of their file.
struct SqliteEngine::OpenFiles {
  std::map<std::pair<dev_t, ino_t>, int> count;
};

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> IdOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::string ErrorText(const std::filesystem::path& file, std::string_view reason) {
  return GuideDatabaseFailureText(file.string(), reason);
}

// The engine's words for the last failure on db; for the failures of a connection that may not
// write where reading needs a write first, also what it lacks and who can do it.
std::string FailureReason(sqlite3* db, const std::filesystem::path& file) {
  const std::string words = sqlite3_errmsg(db);
  const std::string name = file.string();
  switch (sqlite3_extended_errcode(db)) {
    case SQLITE_READONLY_ROLLBACK:
      return words + ": an interrupted write left " + name +
             "-journal, which must be undone before the database reads, and undoing it needs "
             "write permission; a program that may write to the database (the recorder) undoes "
             "it when it next opens it";
    case SQLITE_READONLY_RECOVERY:
      return words + ": the write-ahead log " + name +
             "-wal must be recovered before the database reads, and that needs write permission; "
             "a program that may write to the database recovers it when it next opens it";
    case SQLITE_READONLY_CANTINIT:
      return words + ": the write-ahead log's index " + name +
             "-shm must be set up before the database reads, and that needs write permission on it";
    case SQLITE_READONLY_DIRECTORY:
      return words + ": a file that goes beside the database (its journal, or the index " + name +
             "-shm of its write-ahead log) cannot be made in a folder this user may not write";
    default:
      return words;
  }
}

// With URI names compiled in, a plain name that starts with "file:" would be read as a URI.
std::string PlainFileName(const std::filesystem::path& file) {
  std::string name = file.string();
  if (name.rfind("file:", 0) == 0) name.insert(0, "./");
  return name;
}

// SQLite's busy handler over the lock wait: the engine counts the attempts of one wait, and
// what the yield throws cannot unwind through it, so the statement throws it afterwards.
class BusyWait {
 public:
  BusyWait(int timeout_ms, SqliteEngine::LockWaitClock now)
      : policy_(timeout_ms, PauseMs, std::move(now)) {}
  LockWait& policy() { return policy_; }
  // What the yield threw, once.
  void RethrowFailure() {
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) {
      std::rethrow_exception(failure);
    }
  }

  static int Handler(void* self, int attempt) {
    auto& busy = *static_cast<BusyWait*>(self);
    if (attempt == 0 || !busy.wait_) busy.wait_.emplace(busy.policy_);
    try {
      return busy.wait_->Pause() ? 1 : 0;
    } catch (...) {
      busy.failure_ = std::current_exception();
      return 0;
    }
  }

 private:
  // Short at first, so that a lock held for a moment costs a moment.
  static int PauseMs(int attempt) { return attempt < 10 ? 1 : attempt < 30 ? 5 : 20; }

  LockWait policy_;
  std::optional<LockWait::Wait> wait_;
  std::exception_ptr failure_;
};

// Runs a yield every kSteps instructions of one step of a statement; what it throws stops the
// statement, which then throws it.
class StatementYield {
 public:
  void Set(sqlite3* db, std::function<void()> yield) {
    yield_ = std::move(yield);
    sqlite3_progress_handler(db, yield_ ? kSteps : 0, yield_ ? Handler : nullptr, this);
  }
  void RethrowFailure() {
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) {
      std::rethrow_exception(failure);
    }
  }

 private:
  // A few milliseconds of the engine's work (some 3 instructions per row of a table scan); a
  // step of a statement that has rows to give takes far fewer.
  static constexpr int kSteps = 1 << 18;
  static int Handler(void* self) {
    auto* me = static_cast<StatementYield*>(self);
    try {
      me->yield_();
      return 0;
    } catch (...) {
      me->failure_ = std::current_exception();
      return 1;
    }
  }

  std::function<void()> yield_;
  std::exception_ptr failure_;
};

// The text as UTF-8 in out, in one pass; false when SQLite's own conversion from UTF-16 could
// store other bytes than plain UTF-8 of it: a surrogate (paired or lone), or a leading
// byte-order mark, which it takes away. Those are left to the engine.
bool PlainUtf8(std::u16string_view text, std::string& out) {
  if (!text.empty() && (text.front() == 0xFEFF || text.front() == 0xFFFE)) return false;
  out.resize(text.size() * 3);
  char* p = out.data();
  for (char16_t c : text) {
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return true;
}

// Whether SQLite's reading of stored UTF-8 as UTF-16 gives the text whose UTF-8 the bytes are:
// for well-formed UTF-8 without U+FFFE and U+FFFF, which that reading makes U+FFFD. Ill-formed
// bytes it mends in a way of its own.
bool SameThroughUtf16(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = DecodeUtf8(bytes, i, Utf8Replacement::kEachByte);
    if (!step.well_formed || step.code_point == 0xFFFE || step.code_point == 0xFFFF) return false;
    i += step.length;
  }
  return true;
}

// FormatDatabaseDateTime into out, without a format string for the common case: it runs for
// every date of every row written.
void DatabaseDateTimeText(const DateTime& t, std::string& out) {
  const int fields[] = {t.month, t.day, t.hour, t.minute, t.second};
  const bool plain =
      t.year >= 0 && t.year <= 9999 &&
      std::all_of(std::begin(fields), std::end(fields), [](int f) { return f >= 0 && f <= 99; });
  if (!plain) {
    out = FormatDatabaseDateTime(t);
    return;
  }
  out.resize(19);
  char* p = out.data();
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(t.year / 100);
  two(t.year % 100);
  const char separators[] = {'-', '-', ' ', ':', ':'};
  for (size_t k = 0; k < std::size(fields); ++k) {
    *p++ = separators[k];
    two(fields[k]);
  }
}

class SqliteConnection : public DatabaseConnection {
 public:
  SqliteConnection(std::filesystem::path file, sqlite3* db,
                   std::shared_ptr<SqliteEngine::OpenFiles> open_files, int busy_timeout_ms,
                   SqliteEngine::LockWaitClock lock_wait_clock)
      : file_(std::move(file)),
        db_(db),
        open_files_(std::move(open_files)),
        id_(IdOf(file_)),
        lock_wait_(std::make_unique<BusyWait>(busy_timeout_ms, std::move(lock_wait_clock))) {
    if (id_) ++open_files_->count[*id_];
    sqlite3_busy_handler(db_, BusyWait::Handler, lock_wait_.get());
    sqlite3_update_hook(db_, Written, this);
  }

  ~SqliteConnection() override {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    // A transaction still open here was left by a failure: its changes must not stay.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    if (id_ && --open_files_->count[*id_] == 0) open_files_->count.erase(*id_);
  }

  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    Statement stmt(*this, sql, params);
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return ExecResult::kDone;
      if (rc == SQLITE_ROW) continue;
      if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        refusal_ = sqlite3_errmsg(db_);
        return ExecResult::kRefused;
      }
      Fail();
    }
  }

  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    Statement stmt(*this, sql, params);
    const int columns = sqlite3_column_count(stmt.get());
    if (column_names != nullptr) {
      column_names->clear();
      for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt.get(), c);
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

  std::string RefusalReason() const override { return refusal_; }

  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow& row)>& each) override {
    Statement stmt(*this, sql, params);
    const int columns = sqlite3_column_count(stmt.get());
    DbRow row;
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) Fail();
      row.clear();
      for (int c = 0; c < columns; ++c) row.push_back(ColumnValue(stmt.get(), c));
      each(row);
    }
  }

  void QueryEachUtf8(std::string_view sql, const std::vector<DbValue>& params,
                     const std::function<void(const DbUtf8Row& row)>& each) override {
    const bool stored_utf8 = StoresUtf8();
    Statement stmt(*this, sql, params);
    const int columns = sqlite3_column_count(stmt.get());
    DbUtf8Row row(static_cast<size_t>(columns));
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) Fail();
      for (int c = 0; c < columns; ++c) {
        Utf8ColumnValue(stmt.get(), c, stored_utf8, row[static_cast<size_t>(c)]);
      }
      each(row);
    }
  }

  void SetLockWaitNotice(std::function<void()> notice) override {
    lock_wait_->policy().SetNotice(std::move(notice));
  }
  void SetLockWaitYield(std::function<void()> yield) override {
    lock_wait_->policy().SetYield(std::move(yield));
  }
  void SetStatementYield(std::function<void()> yield) override {
    statement_yield_->Set(db_, std::move(yield));
  }

  void Begin() override { Execute("BEGIN IMMEDIATE", {}); }
  void Commit() override { Execute("COMMIT", {}); }
  void Rollback() override {
    // The engine may already have rolled back by itself (disk full, I/O error).
    if (sqlite3_get_autocommit(db_) != 0) return;
    Execute("ROLLBACK", {});
  }

  void SetSinglePass() override { single_pass_ = true; }

  bool HasSavepoints() const override { return true; }
  void SavepointBegin() override { Execute("SAVEPOINT unit", {}); }
  void SavepointKeep() override { Execute("RELEASE unit", {}); }
  void SavepointUndo() override {
    Execute("ROLLBACK TO unit", {});
    Execute("RELEASE unit", {});
  }

  std::unique_ptr<KeyedDeletion> KeyedDelete(std::string_view table, std::string_view key_column,
                                             std::string_view shared_column,
                                             const DbValue& shared_value) override;

 private:
  // The row ids of a table's rows dated from one day on, by day and key, as one scan of the table
  // found them and this connection's own writes since have added to (its update hook): the days
  // of a batch then cost one scan of a table without an index on the day, not one scan a day. Kept
  // while no other connection has written to the database (its data version).
  struct DayRows {
    std::string table;
    std::string key_column;
    std::string shared_column;
    std::string from;  // the first day's text; texts compare byte by byte, as SQL's BINARY
    int64_t data_version = 0;
    bool replaced = false;  // by a new scan: the update hook no longer adds to it
    // Day, then key, to row ids; a row whose key is stored as no text (a number) is a candidate
    // for every key of its day. Rows deleted since stay: a rollback may bring them back.
    std::map<std::string, std::map<std::string, std::vector<int64_t>>> by_key;
    std::map<std::string, std::vector<int64_t>> untyped_key;
    std::vector<int64_t> written;  // rows this connection inserted or changed, not read yet

    void Add(int64_t id, sqlite3_stmt* stmt, int key_col, int shared_col) {
      if (sqlite3_column_type(stmt, shared_col) != SQLITE_TEXT) return;  // never equal to a day
      const auto* day = reinterpret_cast<const char*>(sqlite3_column_text(stmt, shared_col));
      const int day_bytes = sqlite3_column_bytes(stmt, shared_col);
      std::string day_text(day, static_cast<size_t>(day_bytes));
      if (day_text < from) return;
      if (sqlite3_column_type(stmt, key_col) != SQLITE_TEXT) {
        untyped_key[std::move(day_text)].push_back(id);
        return;
      }
      const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt, key_col));
      const int key_bytes = sqlite3_column_bytes(stmt, key_col);
      by_key[std::move(day_text)][std::string(key, static_cast<size_t>(key_bytes))].push_back(id);
    }

    std::vector<int64_t> Candidates(const std::string& day, const std::string& key) const {
      std::vector<int64_t> ids;
      if (auto d = by_key.find(day); d != by_key.end()) {
        if (auto k = d->second.find(key); k != d->second.end()) ids = k->second;
      }
      if (auto d = untyped_key.find(day); d != untyped_key.end()) {
        ids.insert(ids.end(), d->second.begin(), d->second.end());
      }
      return ids;
    }
  };

  class DayRowsDeletion;

  // The update hook: rows this connection inserts or changes.
  static void Written(void* self, int op, const char* database, const char* table,
                      sqlite3_int64 id);
  // Changes when another connection has written to the database since.
  int64_t DataVersion();
  bool BinaryCollated(const std::string& table, const std::string& column);
  // Adds the rows this connection has written since to rows.
  void ReadWritten(DayRows& rows);
  std::shared_ptr<DayRows> ScanDayRows(const std::string& table, const std::string& key_column,
                                       const std::string& shared_column, const std::string& from);

  // A cached prepared statement with its values bound, reset when the scope ends.
  class Statement {
   public:
    Statement(SqliteConnection& connection, std::string_view sql,
              const std::vector<DbValue>& params)
        : connection_(connection), stmt_(connection.Prepare(sql)) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt_)) != params.size()) {
        connection.Fail("statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt_)) +
                        " values, got " + std::to_string(params.size()));
      }
      texts_ = connection.TakeTexts(params.size());
      // A batch writes a day's rows long after it read them, out of the cache by then: the
      // texts' first lines are asked for together, so that their misses overlap.
      for (const DbValue& value : params) {
        if (const auto* s = std::get_if<std::u16string>(&value)) {
          const auto* bytes = reinterpret_cast<const char*>(s->data());
          const size_t size = std::min<size_t>(s->size() * sizeof(char16_t), kPrefetchBytes);
          for (size_t k = 0; k < size; k += 64) __builtin_prefetch(bytes + k);
        }
      }
      for (size_t i = 0; i < params.size(); ++i) {
        if (Bind(static_cast<int>(i) + 1, params[i]) != SQLITE_OK) connection.Fail();
      }
    }
    ~Statement() {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      connection_.GiveBackTexts(std::move(texts_));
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
        if (s->size() > INT_MAX / 4) return SQLITE_TOOBIG;
        // The database keeps UTF-8: handing it UTF-8 spares its own conversion, which is left
        // the texts where it might store other bytes.
        std::string& utf8 = texts_[used_++];
        if (PlainUtf8(*s, utf8)) {
          return sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()),
                                   SQLITE_STATIC);
        }
        return sqlite3_bind_text16(stmt_, index, s->data(),
                                   static_cast<int>(s->size() * sizeof(char16_t)),
                                   SQLITE_TRANSIENT);
      }
      std::string& text = texts_[used_++];
      DatabaseDateTimeText(std::get<DateTime>(value), text);
      return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_STATIC);
    }

    // As much of each text as is asked for at once; the rest streams in behind it.
    static constexpr size_t kPrefetchBytes = 256;

    // The texts bound, kept until the statement is reset: the engine reads them in place. One
    // for every value, made first, so that none moves; lent by the connection, so that their
    // buffers serve the next statement.
    SqliteConnection& connection_;
    std::vector<std::string> texts_;
    size_t used_ = 0;
    sqlite3_stmt* stmt_;
  };

  // Buffers for a statement's bound texts; a nested statement (a query's callback) takes others.
  std::vector<std::string> TakeTexts(size_t count) {
    std::vector<std::string> texts;
    if (!text_pool_.empty()) {
      texts = std::move(text_pool_.back());
      text_pool_.pop_back();
    }
    if (texts.size() < count) texts.resize(count);
    return texts;
  }
  void GiveBackTexts(std::vector<std::string> texts) { text_pool_.push_back(std::move(texts)); }

  sqlite3_stmt* Prepare(std::string_view sql) {
    if (!cache_sized_) {
      // A batch keeps one connection for all its days: the cache holds what they share (the
      // indexes' upper pages, the rows of the days ahead); a table without an index on the day
      // is read once a batch (KeyedDelete), and a bigger cache would only keep what that pass
      // read. One pass gains nothing from a cache, and the cache size also bounds the memory of
      // a sort (which goes on in temporary files past it). Set at the first statement, as it
      // reads the schema: a lock's wait is then one the notice sees.
      const char* pragma = single_pass_ ? "PRAGMA cache_size = -4096" : "PRAGMA cache_size = -8192";
      if (sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
      cache_sized_ = true;
    }
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    if (sql.size() > INT_MAX) Fail("statement too long");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      Fail();
    }
    if (stmt == nullptr) Fail("empty statement");
    statements_.emplace(std::string(sql), stmt);
    return stmt;
  }

  static DbValue ColumnValue(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_NULL:
        return Null{};
      case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(stmt, column));
      default: {
        const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
        const int bytes = sqlite3_column_bytes16(stmt, column);
        if (text == nullptr) return std::u16string();
        return std::u16string(text, static_cast<size_t>(bytes) / sizeof(char16_t));
      }
    }
  }

  // The column into value, in the room of the text it held. The file's own bytes where reading
  // them as UTF-16 would give the text they spell; any others as that reading gives them, so
  // that both reads agree.
  static void Utf8ColumnValue(sqlite3_stmt* stmt, int column, bool stored_utf8,
                              DbUtf8Value& value) {
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_NULL:
        value = Null{};
        return;
      case SQLITE_INTEGER:
        value = static_cast<int64_t>(sqlite3_column_int64(stmt, column));
        return;
      default:
        break;
    }
    std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) text = &value.emplace<std::string>();
    if (stored_utf8) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const std::string_view stored(bytes != nullptr ? bytes : "",
                                    static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
      if (SameThroughUtf16(stored)) {
        text->assign(stored);
        return;
      }
    }
    const auto* units = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
    const auto size = static_cast<size_t>(sqlite3_column_bytes16(stmt, column)) / sizeof(char16_t);
    *text = TextToColumnUtf8(units != nullptr ? std::u16string_view(units, size)
                                              : std::u16string_view());
  }

  // Whether the file keeps its texts as UTF-8 (a file made as UTF-16 converts every one).
  bool StoresUtf8() {
    if (!stores_utf8_) {
      const std::vector<DbRow> rows = Query("PRAGMA encoding", {}, nullptr);
      stores_utf8_ = rows.size() == 1 && rows[0] == DbRow{std::u16string(u"UTF-8")};
    }
    return *stores_utf8_;
  }

  [[noreturn]] void Fail() { Fail(FailureReason(db_, file_)); }
  [[noreturn]] void Fail(const std::string& reason) {
    lock_wait_->RethrowFailure();
    statement_yield_->RethrowFailure();
    throw DatabaseError(ErrorText(file_, reason));
  }

  std::filesystem::path file_;
  sqlite3* db_;
  std::shared_ptr<SqliteEngine::OpenFiles> open_files_;
  std::optional<FileId> id_;
  // Found by the statement's text without a copy of it: every Execute asks.
  struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, SqlHash, std::equal_to<>> statements_;
  std::vector<std::vector<std::string>> text_pool_;
  std::unique_ptr<BusyWait> lock_wait_;
  std::unique_ptr<StatementYield> statement_yield_ = std::make_unique<StatementYield>();
  std::string refusal_;
  bool cache_sized_ = false;
  bool single_pass_ = false;
  std::optional<bool> stores_utf8_;
  std::vector<std::shared_ptr<DayRows>> day_rows_;
};

// Deletes a day's rows of one key by the row ids that DayRows holds for them, each deletion
// still asking for the key and the day, so that an id taken since by another row deletes
// nothing.
class SqliteConnection::DayRowsDeletion : public KeyedDeletion {
 public:
  DayRowsDeletion(SqliteConnection& connection, std::shared_ptr<DayRows> rows, std::string day,
                  DbValue shared, PlainKeyedDeletion plain)
      : connection_(connection),
        rows_(std::move(rows)),
        day_(std::move(day)),
        shared_(std::move(shared)),
        plain_(std::move(plain)),
        delete_sql_("DELETE FROM " + rows_->table + " WHERE rowid = ? AND " + rows_->key_column +
                    " = ? AND " + rows_->shared_column + " = ?") {}

  void Delete(const DbValue& key) override {
    const auto* text = std::get_if<std::u16string>(&key);
    std::string utf8;
    // Outside a transaction another program may have written since KeyedDelete.
    if (text == nullptr || !PlainUtf8(*text, utf8) || rows_->replaced ||
        connection_.DataVersion() != rows_->data_version) {
      return plain_.Delete(key);
    }
    connection_.ReadWritten(*rows_);
    for (int64_t id : rows_->Candidates(day_, utf8)) {
      connection_.Execute(delete_sql_, {id, key, shared_});
    }
  }

 private:
  SqliteConnection& connection_;
  std::shared_ptr<DayRows> rows_;
  std::string day_;
  DbValue shared_;
  PlainKeyedDeletion plain_;
  std::string delete_sql_;
};

void SqliteConnection::Written(void* self, int op, const char* database, const char* table,
                               sqlite3_int64 id) {
  if (op == SQLITE_DELETE || std::strcmp(database, "main") != 0) return;
  for (const std::shared_ptr<DayRows>& rows : static_cast<SqliteConnection*>(self)->day_rows_) {
    if (sqlite3_stricmp(rows->table.c_str(), table) == 0) rows->written.push_back(id);
  }
}

int64_t SqliteConnection::DataVersion() {
  Statement stmt(*this, "PRAGMA data_version", {});
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) Fail();
  return sqlite3_column_int64(stmt.get(), 0);
}

bool SqliteConnection::BinaryCollated(const std::string& table, const std::string& column) {
  const char* collation = nullptr;
  if (sqlite3_table_column_metadata(db_, "main", table.c_str(), column.c_str(), nullptr, &collation,
                                    nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  return collation != nullptr && sqlite3_stricmp(collation, "BINARY") == 0;
}

void SqliteConnection::ReadWritten(DayRows& rows) {
  if (rows.written.empty()) return;
  std::vector<int64_t> ids = std::exchange(rows.written, {});
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const std::string columns =
      "SELECT rowid, " + rows.key_column + ", " + rows.shared_column + " FROM " + rows.table;
  // New rows mostly take the ids after the last: one read of their span then serves them all,
  // where the ids lie close enough together that the span holds few other rows.
  const uint64_t span = static_cast<uint64_t>(ids.back()) - static_cast<uint64_t>(ids.front());
  if (span < 4 * ids.size() + 64) {
    Statement stmt(*this, columns + " WHERE rowid BETWEEN ? AND ?", {ids.front(), ids.back()});
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) Fail();
      const int64_t id = sqlite3_column_int64(stmt.get(), 0);
      if (std::binary_search(ids.begin(), ids.end(), id)) rows.Add(id, stmt.get(), 1, 2);
    }
  }
  const std::string sql = columns + " WHERE rowid = ?";
  for (const int64_t id : ids) {
    Statement stmt(*this, sql, {id});
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
      rows.Add(id, stmt.get(), 1, 2);
    } else if (rc != SQLITE_DONE) {
      Fail();
    }
  }
}

// Scans the table from the day on; nullptr when it has no row ids (WITHOUT ROWID).
std::shared_ptr<SqliteConnection::DayRows> SqliteConnection::ScanDayRows(
    const std::string& table, const std::string& key_column, const std::string& shared_column,
    const std::string& from) {
  const std::string scan = "SELECT rowid, " + key_column + ", " + shared_column + " FROM " + table +
                           " WHERE " + shared_column + " >= ?";
  sqlite3_stmt* probe = nullptr;
  const int rc = sqlite3_prepare_v2(db_, scan.c_str(), -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc != SQLITE_OK) return nullptr;
  std::erase_if(day_rows_, [&](const std::shared_ptr<DayRows>& rows) {
    rows->replaced = rows->table == table && rows->key_column == key_column &&
                     rows->shared_column == shared_column;
    return rows->replaced;
  });
  auto rows = std::make_shared<DayRows>();
  rows->table = table;
  rows->key_column = key_column;
  rows->shared_column = shared_column;
  rows->from = from;
  rows->data_version = DataVersion();
  Statement stmt(*this, scan, {Utf8ToText(from)});
  for (;;) {
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) Fail();
    rows->Add(sqlite3_column_int64(stmt.get(), 0), stmt.get(), 1, 2);
  }
  return day_rows_.emplace_back(std::move(rows));
}

std::unique_ptr<KeyedDeletion> SqliteConnection::KeyedDelete(std::string_view table,
                                                             std::string_view key_column,
                                                             std::string_view shared_column,
                                                             const DbValue& shared_value) {
  PlainKeyedDeletion plain(*this, table, key_column, shared_column, shared_value);
  const std::string table_name(table);
  const std::string key_name(key_column);
  const std::string shared_name(shared_column);
  const auto* date = std::get_if<DateTime>(&shared_value);
  // Another collation could call texts equal that differ in their bytes.
  if (date == nullptr || !BinaryCollated(table_name, key_name) ||
      !BinaryCollated(table_name, shared_name)) {
    return std::make_unique<PlainKeyedDeletion>(std::move(plain));
  }
  const std::string day = FormatDatabaseDateTime(*date);
  std::shared_ptr<DayRows> rows;
  for (const std::shared_ptr<DayRows>& r : day_rows_) {
    if (r->table == table_name && r->key_column == key_name && r->shared_column == shared_name) {
      rows = r;
    }
  }
  if (rows == nullptr || rows->data_version != DataVersion() || day < rows->from) {
    rows = ScanDayRows(table_name, key_name, shared_name, day);
    if (rows == nullptr) return std::make_unique<PlainKeyedDeletion>(std::move(plain));
  }
  return std::make_unique<DayRowsDeletion>(*this, std::move(rows), day, shared_value,
                                           std::move(plain));
}

// An open handle, closed at destruction.
class Handle {
 public:
  Handle() = default;
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  sqlite3** out() { return &db_; }
  sqlite3* get() const { return db_; }
  sqlite3* release() { return std::exchange(db_, nullptr); }
  void Close() { sqlite3_close_v2(std::exchange(db_, nullptr)); }
  std::string Error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }
  // Runs statements without values; throws the engine's reason.
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Throw();
  }
  // The first column of every row of a query, as text.
  std::vector<std::string> Column(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Throw();
    std::vector<std::string> values;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) Throw();
    return values;
  }
  [[noreturn]] void Throw() const { throw std::runtime_error(Error()); }

 private:
  sqlite3* db_ = nullptr;
};

// Opens an existing database file and reads its schema, so that a file that is not a database
// shows here and not at the first statement. With locked_is_later, a schema that another
// program's lock keeps from being read is left to the first statement, whose wait the
// connection's lock-wait notice sees, instead of being waited for here unseen. Throws the plain
// reason.
void OpenExisting(Handle& db, const std::filesystem::path& file, int flags, int busy_timeout_ms,
                  bool locked_is_later = false) {
  const int rc = sqlite3_open_v2(PlainFileName(file).c_str(), db.out(), flags, nullptr);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(db.get() != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), locked_is_later ? 0 : busy_timeout_ms);
  const int read = sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
  if (read != SQLITE_OK && !(locked_is_later && (read & 0xff) == SQLITE_BUSY)) {
    throw std::runtime_error(FailureReason(db.get(), file));
  }
  sqlite3_busy_timeout(db.get(), busy_timeout_ms);
}

// SQL text of a quoted identifier.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Table name to row count, every table of the schema included.
std::map<std::string, std::string> RowCounts(Handle& db) {
  std::map<std::string, std::string> counts;
  for (const std::string& table :
       db.Column("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    counts[table] = db.Column("SELECT count(*) FROM " + Quoted(table)).at(0);
  }
  return counts;
}

// Flushes a file's data to the disk; throws the reason.
void SyncFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw std::runtime_error(std::strerror(error));
}

std::string StepText(SqliteEngine::CompactStep step, const std::filesystem::path& copy) {
  using Step = SqliteEngine::CompactStep;
  switch (step) {
    case Step::kLock:
      return "locking the database";
    case Step::kCopy:
      return "writing the compacted copy " + copy.string();
    case Step::kOpenCopy:
      return "opening the compacted copy " + copy.string();
    case Step::kCheckIntegrity:
      return "checking the compacted copy's integrity";
    case Step::kCountRows:
      return "comparing the row counts of the copy";
    case Step::kReplace:
      return "putting the copy in the database's place";
  }
  return "?";
}

// The steps of a compaction. Each throws its plain reason; Compact names the step.

// Opens the database and takes its lock for the rest of the connection's life: in exclusive
// locking mode the lock of the first write transaction is held until the connection closes, so
// nobody changes the database between the copy and the rename.
void LockForCompaction(Handle& source, const std::filesystem::path& database,
                       const std::filesystem::path& copy, int busy_timeout_ms) {
  std::error_code ec;
  if (std::filesystem::symlink_status(copy, ec).type() != std::filesystem::file_type::not_found) {
    throw std::runtime_error(copy.string() + " already exists");
  }
  OpenExisting(source, database, SQLITE_OPEN_READWRITE, busy_timeout_ms);
  if (sqlite3_db_readonly(source.get(), "main") == 1) {
    throw std::runtime_error(sqlite3_errstr(SQLITE_READONLY));
  }
  source.Exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");
}

// Writes the compacted copy and flushes it to the disk.
void WriteCompactedCopy(Handle& source, const std::filesystem::path& copy) {
  sqlite3_stmt* vacuum = nullptr;
  if (sqlite3_prepare_v2(source.get(), "VACUUM INTO ?", -1, &vacuum, nullptr) != SQLITE_OK) {
    source.Throw();
  }
  const std::string copy_name = PlainFileName(copy);
  sqlite3_bind_text(vacuum, 1, copy_name.data(), static_cast<int>(copy_name.size()),
                    SQLITE_TRANSIENT);
  const int rc = sqlite3_step(vacuum);
  sqlite3_finalize(vacuum);
  if (rc != SQLITE_DONE) source.Throw();
  SyncFile(copy);
}

void CheckIntegrity(Handle& check) {
  const std::vector<std::string> problems = check.Column("PRAGMA integrity_check");
  if (problems != std::vector<std::string>{"ok"}) {
    throw std::runtime_error(problems.empty() ? "no answer" : problems.front());
  }
}

// The copy holds the same tables with as many rows each.
void CompareRowCounts(Handle& source, Handle& check) {
  const std::map<std::string, std::string> original = RowCounts(source);
  const std::map<std::string, std::string> copied = RowCounts(check);
  for (const auto& [table, count] : original) {
    auto it = copied.find(table);
    if (it == copied.end()) throw std::runtime_error("table " + table + " is missing");
    if (it->second != count) {
      throw std::runtime_error("table " + table + " holds " + it->second + " rows, not " + count);
    }
  }
  if (copied.size() != original.size()) throw std::runtime_error("the copy has other tables");
}

// rename(2) replaces the old file in one step: there is always a whole database there.
void PutInPlace(const std::filesystem::path& copy, const std::filesystem::path& database) {
  std::filesystem::rename(copy, database);
  if (const int dir = ::open(database.parent_path().empty() ? "." : database.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);  // the new name itself reaches the disk; a failure here loses nothing
    ::close(dir);
  }
}

// The failure's text, naming the step; a copy this attempt made is removed first.
std::string CompactionFailure(const std::filesystem::path& database,
                              const std::filesystem::path& copy, const std::string& step,
                              const std::string& reason, bool copy_made) {
  std::string text =
      ErrorText(database, std::string("compaction stopped while ") + step + ": " + reason);
  if (copy_made) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    if (ec) text += "; the copy " + copy.string() + " could not be removed: " + ec.message();
  }
  return text;
}

// Opens a file for the backup; throws DatabaseError naming the file.
void OpenForBackup(Handle& db, const std::filesystem::path& file, int flags, int busy_timeout_ms) {
  const int rc = sqlite3_open_v2(PlainFileName(file).c_str(), db.out(), flags, nullptr);
  if (rc != SQLITE_OK) {
    throw DatabaseError(
        ErrorText(file, db.get() != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), busy_timeout_ms);
}

// What a backup copy must show: the source's tables and size as they stood at the copy.
struct CopyFacts {
  std::vector<std::string> tables;
  std::string page_count;
  std::string journal_mode;
};

CopyFacts ReadCopyFacts(Handle& db) {
  CopyFacts facts;
  facts.tables = db.Column("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
  facts.page_count = db.Column("PRAGMA page_count").at(0);
  facts.journal_mode = db.Column("PRAGMA journal_mode").at(0);
  return facts;
}

// Copies the database file's bytes while from holds its shared lock, so that no writer changes
// them. Read through the engine's own file handle: closing another descriptor of the file would
// drop the process's locks on it. The copy is flushed to the disk.
void CopyLockedFile(Handle& from, const std::filesystem::path& source,
                    const std::filesystem::path& destination) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(from.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    throw DatabaseError(ErrorText(source, "the database file cannot be read"));
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    throw DatabaseError(ErrorText(source, "the database file's size cannot be read"));
  }
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw DatabaseError(ErrorText(destination, std::strerror(errno)));
  auto fail = [&](const std::filesystem::path& file_named, const std::string& reason) {
    ::close(out);
    throw DatabaseError(ErrorText(file_named, reason));
  };
  constexpr sqlite3_int64 kChunk = 1 << 20;
  std::vector<char> buffer(static_cast<size_t>(kChunk));
  for (sqlite3_int64 offset = 0; offset < size; offset += kChunk) {
    const int n = static_cast<int>(std::min(kChunk, size - offset));
    const int rc = file->pMethods->xRead(file, buffer.data(), n, offset);
    if (rc != SQLITE_OK) fail(source, sqlite3_errstr(rc));
    for (int written = 0; written < n;) {
      const ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(destination, std::strerror(w < 0 ? errno : ENOSPC));
      written += static_cast<int>(w);
    }
  }
  if (::fsync(out) != 0) fail(destination, std::strerror(errno));
  if (::close(out) != 0) throw DatabaseError(ErrorText(destination, std::strerror(errno)));
}

// SQLite's online backup, page by page, for a database whose file alone is not the whole of it.
void CopyThroughEngine(Handle& from, const std::filesystem::path& source,
                       const std::filesystem::path& destination, int busy_timeout_ms) {
  Handle to;
  OpenForBackup(to, destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busy_timeout_ms);
  sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (backup == nullptr) throw DatabaseError(ErrorText(destination, to.Error()));
  // A writer elsewhere may hold the lock a moment longer than the busy wait; the retries are
  // bounded so that a lock held for good cannot hold up the start-up.
  constexpr int kBusyRetries = 50;
  constexpr int kBusyPauseMs = 100;
  int rc = SQLITE_OK;
  for (int attempt = 0;; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt >= kBusyRetries) break;
    sqlite3_sleep(kBusyPauseMs);
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw DatabaseError(ErrorText(source, sqlite3_errstr(rc)));
}

// The copy opens as a database, holds the source's tables and as many pages, and the first rows
// of every table read. Every page is not read again: that would cost as much as the copy and
// more, at every start.
void CheckBackup(const std::filesystem::path& copy, const CopyFacts& expected,
                 int busy_timeout_ms) {
  Handle check;
  OpenExisting(check, copy, SQLITE_OPEN_READONLY, busy_timeout_ms);
  const CopyFacts copied = ReadCopyFacts(check);
  if (copied.tables != expected.tables) throw std::runtime_error("the copy has other tables");
  if (copied.page_count != expected.page_count) {
    throw std::runtime_error("the copy holds " + copied.page_count + " pages, not " +
                             expected.page_count);
  }
  for (const std::string& table : copied.tables) {
    check.Column("SELECT 1 FROM " + Quoted(table) + " LIMIT 1");
  }
}

}  // namespace

SqliteEngine::SqliteEngine(int busy_timeout_ms)
    : busy_timeout_ms_(busy_timeout_ms), open_files_(std::make_shared<OpenFiles>()) {}

SqliteEngine::~SqliteEngine() = default;

std::unique_ptr<DatabaseConnection> SqliteEngine::Open(const std::filesystem::path& file,
                                                       const std::string& password) {
  // SQLite has no password; it is deliberately kept out of every text produced here.
  static_cast<void>(password);
  Handle db;
  try {
    OpenExisting(db, file, SQLITE_OPEN_READWRITE, busy_timeout_ms_, true);
    // SQLite falls back to read-only for a write-protected file; the guide database must be
    // written.
    if (sqlite3_db_readonly(db.get(), "main") == 1) {
      throw std::runtime_error(sqlite3_errstr(SQLITE_READONLY));
    }
  } catch (const std::runtime_error& e) {
    throw DatabaseError(ErrorText(file, e.what()));
  }
  return std::make_unique<SqliteConnection>(file, db.release(), open_files_, busy_timeout_ms_,
                                            lock_wait_clock_);
}

std::unique_ptr<DatabaseConnection> SqliteEngine::OpenReadOnly(const std::filesystem::path& file,
                                                               const std::string& password) {
  static_cast<void>(password);
  Handle db;
  try {
    // The busy handler and the cache size that the connection sets write nothing; a reader
    // takes only shared locks, which a file opened for reading can hold.
    OpenExisting(db, file, SQLITE_OPEN_READONLY, busy_timeout_ms_, true);
  } catch (const std::runtime_error& e) {
    throw DatabaseError(ErrorText(file, e.what()));
  }
  return std::make_unique<SqliteConnection>(file, db.release(), open_files_, busy_timeout_ms_,
                                            lock_wait_clock_);
}

void SqliteEngine::Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
                           const std::string& password) {
  static_cast<void>(password);
  CompactStep step = CompactStep::kLock;
  bool copy_made = false;
  auto begin = [&](CompactStep next) {
    step = next;
    if (compact_fault_hook_) compact_fault_hook_(step, copy);
  };
  Handle source;
  try {
    begin(CompactStep::kLock);
    if (const std::optional<FileId> id = IdOf(database); id && open_files_->count.contains(*id)) {
      throw std::runtime_error("it is open in this program (an import is writing to it)");
    }
    LockForCompaction(source, database, copy, short_busy_timeout_ms());

    begin(CompactStep::kCopy);
    copy_made = true;  // the name was free: whatever appears there now is this attempt's
    WriteCompactedCopy(source, copy);

    begin(CompactStep::kOpenCopy);
    Handle check;
    OpenExisting(check, copy, SQLITE_OPEN_READONLY, short_busy_timeout_ms());

    begin(CompactStep::kCheckIntegrity);
    CheckIntegrity(check);

    begin(CompactStep::kCountRows);
    CompareRowCounts(source, check);
    check.Close();

    begin(CompactStep::kReplace);
    PutInPlace(copy, database);
    copy_made = false;
  } catch (const std::exception& e) {
    source.Close();
    throw DatabaseError(
        CompactionFailure(database, copy, StepText(step, copy), e.what(), copy_made));
  }
}

void SqliteEngine::Backup(const std::filesystem::path& source,
                          const std::filesystem::path& destination, const std::string& password) {
  static_cast<void>(password);
  Handle from;
  OpenForBackup(from, source, SQLITE_OPEN_READWRITE, short_busy_timeout_ms());
  // The first read rolls a hot journal back, or fails when that cannot be done; its shared lock
  // is kept until the copy is made, so that no writer changes the file meanwhile.
  if (sqlite3_exec(from.get(), "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    throw DatabaseError(ErrorText(source, from.Error()));
  }
  CopyFacts facts;
  try {
    facts = ReadCopyFacts(from);
  } catch (const std::exception& e) {
    throw DatabaseError(ErrorText(source, e.what()));
  }
  // SQLite reads a zero-byte file as an empty database; its copy would push out a good one.
  if (facts.tables.empty()) {
    throw DatabaseError(ErrorText(source, "it holds no tables (an empty file)"));
  }
  if (facts.journal_mode == "wal") {
    // The file alone lacks what the write-ahead log holds: the engine copies page by page, in
    // the read transaction that the facts came from.
    CopyThroughEngine(from, source, destination, short_busy_timeout_ms());
  } else {
    CopyLockedFile(from, source, destination);
  }
  sqlite3_exec(from.get(), "COMMIT", nullptr, nullptr, nullptr);
  from.Close();
  try {
    CheckBackup(destination, facts, short_busy_timeout_ms());
  } catch (const std::exception& e) {
    throw DatabaseError(ErrorText(destination, e.what()));
  }
}

}  // namespace norvex
