#include "platform/common/odbc/odbc_database.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <cstring>
#include <exception>
#include <map>
#include <system_error>
#include <utility>

#include "base/datetime.h"
#include "base/path_text.h"
#include "base/text.h"
#include "platform/common/lock_wait/lock_wait.h"
#include "platform/common/odbc/odbc_calls.h"

namespace norvex {

namespace fs = std::filesystem;

namespace {

// The driver manager's character type: UTF-16 on Windows (the wide entry points, which take
// any file name), UTF-8 elsewhere (unixODBC's drivers are mostly narrow, SQLite's included).
using Native = std::basic_string<SQLTCHAR>;
#if defined(_WIN32)
constexpr SQLSMALLINT kTextC = SQL_C_WCHAR;
constexpr SQLSMALLINT kTextSql = SQL_WVARCHAR;
constexpr SQLSMALLINT kLongTextSql = SQL_WLONGVARCHAR;
Native ToNative(std::u16string_view text) { return Native(text.begin(), text.end()); }
std::u16string FromNative(const SQLTCHAR* text, size_t units) {
  return std::u16string(text, text + units);
}
Native PathText(const fs::path& file) { return ToNative(file.u16string()); }
#else
constexpr SQLSMALLINT kTextC = SQL_C_CHAR;
constexpr SQLSMALLINT kTextSql = SQL_VARCHAR;
constexpr SQLSMALLINT kLongTextSql = SQL_LONGVARCHAR;
Native ToNative(std::u16string_view text) {
  const std::string utf8 = TextToUtf8(text);
  return Native(utf8.begin(), utf8.end());
}
std::u16string FromNative(const SQLTCHAR* text, size_t units) {
  return Utf8ToText(std::string_view(reinterpret_cast<const char*>(text), units));
}
Native PathText(const fs::path& file) {
  const std::string name = file.string();
  return Native(name.begin(), name.end());
}
#endif
Native AsciiNative(std::string_view ascii) { return Native(ascii.begin(), ascii.end()); }

// Text in ASCII lower case, other bytes as they are.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Driver names are looked up without regard to letter case, as the driver manager does.
bool SameDriverName(std::string_view a, std::string_view b) {
  return AsciiLower(a) == AsciiLower(b);
}

// Jet stores short text up to 255 characters; a longer value is a memo.
constexpr size_t kShortTextLimit = 255;

std::string PathForMessage(const fs::path& file) { return TextToUtf8(PathToText(file)); }

// A value of a connection string in braces, a "}" in it doubled.
Native Braced(const Native& value) {
  Native out = AsciiNative("{");
  for (SQLTCHAR c : value) {
    out.push_back(c);
    if (c == '}') out.push_back(c);
  }
  out.push_back('}');
  return out;
}

// A value as the Access driver's documentation writes it, plain; in braces only when plain it
// would not stay itself: a ";" would end it, a brace start or end a braced value, and blanks at
// either end are dropped by the parser.
Native ConnectionValue(const Native& value) {
  const auto blank = [](SQLTCHAR c) { return c == ' ' || c == '\t'; };
  const bool needs_braces =
      std::any_of(value.begin(), value.end(),
                  [](SQLTCHAR c) { return c == ';' || c == '{' || c == '}'; }) ||
      (!value.empty() && (blank(value.front()) || blank(value.back())));
  return needs_braces ? Braced(value) : value;
}

// The Access driver's connection string: the driver's name braced, as its documentation has it;
// DBQ and PWD plain unless they need braces. ExtendedAnsiSQL only when asked: in that mode more
// words are reserved.
Native AccessConnection(const std::string& driver, const Native& file, const std::string& password,
                        const AccessConnectOptions& options) {
  Native connect = AsciiNative("Driver=") + Braced(AsciiNative(driver)) + AsciiNative(";DBQ=") +
                   ConnectionValue(file) + AsciiNative(";");
  if (options.extended_ansi_sql) connect += AsciiNative("ExtendedAnsiSQL=1;");
  if (options.read_only) connect += AsciiNative("ReadOnly=1;");
  if (!password.empty()) {
    connect +=
        AsciiNative("PWD=") + ConnectionValue(ToNative(Utf8ToText(password))) + AsciiNative(";");
  }
  return connect;
}

// The SQLite driver opens a file for writing wherever it can and takes no read-only keyword,
// but hands the name to SQLite as it is, which reads a "file:" URI's mode: opened so, the file
// is never written, not even to undo an interrupted writer's journal.
Native ReadOnlyUri(const Native& name) {
  Native uri = AsciiNative("file:");
  for (SQLTCHAR c : name) {
    // These would end the path or start an escape.
    if (c == '%' || c == '?' || c == '#') {
      constexpr char kHex[] = "0123456789ABCDEF";
      uri.push_back('%');
      uri.push_back(static_cast<SQLTCHAR>(kHex[(c >> 4) & 0xF]));
      uri.push_back(static_cast<SQLTCHAR>(kHex[c & 0xF]));
    } else {
      uri.push_back(c);
    }
  }
  return uri + AsciiNative("?mode=ro");
}

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

struct Diagnostic {
  std::string state;  // SQLSTATE, five characters
  SQLINTEGER native_error = 0;
  std::string text;
};

// The first diagnostic record of a handle, "" when there is none.
Diagnostic Diagnose(SQLSMALLINT type, SQLHANDLE handle, const OdbcCalls& calls = OdbcCalls()) {
  SQLTCHAR state[8] = {};
  SQLTCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  Diagnostic d;
  if (!Succeeded(calls.get_diag_rec(type, handle, 1, state, &d.native_error, message,
                                    static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]),
                                    &length))) {
    return d;
  }
  for (int i = 0; i < 5 && state[i] != 0; ++i) d.state.push_back(static_cast<char>(state[i]));
  const auto units = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                      sizeof message / sizeof message[0] - 1);
  d.text = TextToUtf8(FromNative(message, units));
  return d;
}

std::string Reason(const Diagnostic& d, std::string_view fallback) {
  if (d.text.empty() && d.state.empty()) return std::string(fallback);
  std::string text = d.text.empty() ? std::string(fallback) : d.text;
  if (!d.state.empty()) text += " [" + d.state + "]";
  return text;
}

// Renames from over to in one step, so that to is always a whole file; the reason when it
// failed, empty when done.
std::string ReplaceFile(const fs::path& from, const fs::path& to) {
#if defined(_WIN32)
  // Written through: the new name reaches the disk before this returns.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return std::system_category().message(static_cast<int>(GetLastError()));
#else
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec ? ec.message() : std::string();
#endif
}

// A Japanese lead, then the path and the reason (the driver's own text where it gave one).
[[noreturn]] void Throw(const fs::path& file, const std::string& reason) {
  throw DatabaseError(GuideDatabaseFailureText(PathForMessage(file), reason));
}

constexpr char kHeldElsewhere[] =
    "他のプログラム (録画ソフトなど) が開いているので最適化できません。録画ソフトを終了してから"
    "やり直してください";

// Whether another program has the file open: it cannot be opened for this process alone.
bool HeldByAnotherProgram(const fs::path& file) {
#if defined(_WIN32)
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
#else
  static_cast<void>(file);
  return false;  // no share modes here: the driver's own refusal is all there is
#endif
}

// Copies the file as it lies, replacing to; the reason when it failed, empty when done. Jet's
// shared mode lets a copy be made while the recorder has the file open.
std::string CopyWhole(const fs::path& from, const fs::path& to) {
#if defined(_WIN32)
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return {};
  return std::system_category().message(static_cast<int>(GetLastError()));
#else
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec ? ec.message() : std::string();
#endif
}

// The process's ODBC environment, made once.
SQLHENV Environment() {
  static const SQLHENV env = []() -> SQLHENV {
    SQLHENV h = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQL_NULL_HENV;
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

DateTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& t) {
  return DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

SQL_TIMESTAMP_STRUCT ToTimestamp(const DateTime& t) {
  SQL_TIMESTAMP_STRUCT s{};
  s.year = static_cast<SQLSMALLINT>(t.year);
  s.month = static_cast<SQLUSMALLINT>(t.month);
  s.day = static_cast<SQLUSMALLINT>(t.day);
  s.hour = static_cast<SQLUSMALLINT>(t.hour);
  s.minute = static_cast<SQLUSMALLINT>(t.minute);
  s.second = static_cast<SQLUSMALLINT>(t.second);
  return s;
}

// The driver's own wait for a lock, which cannot yield, is kept short where it can be; the
// statement runs again after each pause of the lock wait. Short at first, so that a lock held
// for a moment costs a moment; each attempt of the driver takes some milliseconds of its own
// besides.
int LockPauseMs(int attempt) { return attempt < 10 ? 5 : 25; }

// What the driver says of itself once connected (SQLGetInfo).
struct DriverTraits {
  // Jet or ACE (SQL_DBMS_NAME "ACCESS"): no 64-bit integers, a bounded number of locks in a
  // transaction.
  bool jet = false;
  // A commit, or a rollback, deletes the prepared statements (SQL_CB_DELETE): each is prepared
  // anew before its next run.
  bool commit_deletes = false;
  bool rollback_deletes = false;
};

// Asks the driver; what it does not answer is taken as the driver name says: a driver that is
// not SQLite's is spoken to as the Access driver, and a statement is prepared anew only when the
// driver says so.
DriverTraits ReadDriverTraits(const OdbcCalls& calls, SQLHDBC dbc, bool sqlite_driver) {
  DriverTraits traits;
  SQLTCHAR name[64] = {};
  SQLSMALLINT bytes = 0;
  if (Succeeded(calls.get_info(dbc, SQL_DBMS_NAME, name, static_cast<SQLSMALLINT>(sizeof name),
                               &bytes))) {
    const size_t units =
        std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / sizeof(SQLTCHAR),
                         sizeof name / sizeof name[0] - 1);
    traits.jet = SameDriverName(TextToUtf8(FromNative(name, units)), "ACCESS");
  } else {
    traits.jet = !sqlite_driver;
  }
  const auto deletes = [&](SQLUSMALLINT type) {
    SQLUSMALLINT behavior = 0;
    return Succeeded(calls.get_info(dbc, type, &behavior, sizeof behavior, nullptr)) &&
           behavior == SQL_CB_DELETE;
  };
  traits.commit_deletes = deletes(SQL_CURSOR_COMMIT_BEHAVIOR);
  traits.rollback_deletes = deletes(SQL_CURSOR_ROLLBACK_BEHAVIOR);
  return traits;
}

class OdbcConnection : public DatabaseConnection {
 public:
  OdbcConnection(fs::path file, SQLHDBC dbc, bool sqlite, int lock_timeout_ms,
                 OdbcEngine::LockWaitClock lock_wait_clock, std::shared_ptr<const OdbcCalls> calls)
      : file_(std::move(file)),
        dbc_(dbc),
        sqlite_(sqlite),
        calls_(std::move(calls)),
        traits_(ReadDriverTraits(*calls_, dbc, sqlite)),
        lock_wait_(lock_timeout_ms, LockPauseMs, std::move(lock_wait_clock)) {}

  ~OdbcConnection() override {
    for (auto& [sql, prepared] : statements_) SQLFreeHandle(SQL_HANDLE_STMT, prepared.stmt);
    // A transaction still open here was left by a failure: its changes must not stay.
    if (in_transaction_) calls_->end_tran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }

  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  std::string RefusalReason() const override { return refusal_; }

  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    Run run(*this, sql, params);
    if (run.rc == SQL_NO_DATA || Succeeded(run.rc)) return ExecResult::kDone;
    const Diagnostic d = Diagnose(SQL_HANDLE_STMT, run.stmt, *calls_);
    // The SQLite driver reports a broken key or rule as a general error with SQLite's own code.
    constexpr SQLINTEGER kSqliteConstraint = 19;
    if (IsRowRefusal(d.state, d.text) || (sqlite_ && d.native_error == kSqliteConstraint)) {
      refusal_ = Reason(d, "the row was refused");
      return ExecResult::kRefused;
    }
    Throw(file_, Reason(d, "the statement failed"));
  }

  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    std::vector<DbRow> rows;
    Rows(sql, params, column_names, [&](const DbRow& row) { rows.push_back(row); });
    return rows;
  }

  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow& row)>& each) override {
    Rows(sql, params, nullptr, each);
  }

  // Runs a query and hands each row to each as the driver fetches it.
  void Rows(std::string_view sql, const std::vector<DbValue>& params,
            std::vector<std::string>* column_names,
            const std::function<void(const DbRow& row)>& each) {
    Run run(*this, sql, params);
    if (!Succeeded(run.rc)) Fail(run.stmt, "the query failed");
    SQLSMALLINT columns = 0;
    if (!Succeeded(SQLNumResultCols(run.stmt, &columns))) Fail(run.stmt, "no result columns");
    std::vector<SQLSMALLINT> types(static_cast<size_t>(columns));
    if (column_names != nullptr) column_names->clear();
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      SQLTCHAR name[256] = {};
      SQLSMALLINT name_length = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      if (!Succeeded(SQLDescribeCol(run.stmt, static_cast<SQLUSMALLINT>(c), name, 256, &name_length,
                                    &type, &size, &digits, &nullable))) {
        Fail(run.stmt, "cannot describe a result column");
      }
      types[static_cast<size_t>(c - 1)] = type;
      if (column_names != nullptr) {
        column_names->push_back(TextToUtf8(FromNative(
            name,
            std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(name_length, 0)), 255))));
      }
    }
    DbRow row;
    row.reserve(types.size());
    for (;;) {
      const SQLRETURN rc = SQLFetch(run.stmt);
      if (rc == SQL_NO_DATA) return;
      if (!Succeeded(rc)) Fail(run.stmt, "cannot read a row");
      row.clear();
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        row.push_back(
            ColumnValue(run.stmt, static_cast<SQLUSMALLINT>(c), types[static_cast<size_t>(c - 1)]));
      }
      each(row);
    }
  }

  void SetLockWaitNotice(std::function<void()> notice) override {
    lock_wait_.SetNotice(std::move(notice));
  }
  void SetLockWaitYield(std::function<void()> yield) override {
    lock_wait_.SetYield(std::move(yield));
  }

  // Reads the schema, so that a file that is not a database shows at the open. A lock that
  // another program holds is left to the first statement, whose wait the notice sees.
  void ReadSchema() {
    Run run(*this, "PRAGMA schema_version", {}, false);
    if (!Succeeded(run.rc) && !LockedOut(SQL_HANDLE_STMT, run.stmt)) {
      Fail(run.stmt, "the query failed");
    }
  }

  // The number of tables of the database (system tables and views not counted).
  int TableCount() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
      Throw(file_, Reason(Diagnose(SQL_HANDLE_DBC, dbc_), "no statement handle"));
    }
    Native type = AsciiNative("TABLE");
    SQLRETURN rc = SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, type.data(),
                             static_cast<SQLSMALLINT>(type.size()));
    int count = 0;
    while (Succeeded(rc) && Succeeded(rc = SQLFetch(stmt))) ++count;
    if (rc != SQL_NO_DATA) {
      const Diagnostic d = Diagnose(SQL_HANDLE_STMT, stmt);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      Throw(file_, Reason(d, "its tables cannot be listed"));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return count;
  }

  // The names of the table's indexes (SQLStatistics), each once, in the driver's order; none
  // when the driver cannot list them.
  std::optional<std::vector<std::string>> IndexNames(std::string_view table) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) return std::nullopt;
    Native name = AsciiNative(table);
    SQLRETURN rc = SQLStatistics(stmt, nullptr, 0, nullptr, 0, name.data(),
                                 static_cast<SQLSMALLINT>(name.size()), SQL_INDEX_ALL, SQL_QUICK);
    std::vector<std::string> names;
    while (Succeeded(rc) && Succeeded(rc = SQLFetch(stmt))) {
      // In column order: a driver need not read columns back.
      SQLTCHAR index[256] = {};
      SQLLEN indicator = SQL_NULL_DATA;
      SQLGetData(stmt, 6, kTextC, index, sizeof index, &indicator);
      SQLSMALLINT type = 0;
      SQLLEN type_indicator = 0;
      SQLGetData(stmt, 7, SQL_C_SSHORT, &type, 0, &type_indicator);
      // The table's own row (SQL_TABLE_STAT) names no index.
      if (type == SQL_TABLE_STAT || indicator == SQL_NULL_DATA || indicator <= 0) continue;
      const size_t units = std::min<size_t>(static_cast<size_t>(indicator) / sizeof(SQLTCHAR), 255);
      std::string text = TextToUtf8(FromNative(index, units));
      if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (rc != SQL_NO_DATA) return std::nullopt;
    return names;
  }

  // Jet's lock limit; SQLite's driver has none.
  size_t TransactionRowBound() const override {
    return traits_.jet ? kAccessRowsPerTransaction : 0;
  }

  void Begin() override {
    if (in_transaction_) Throw(file_, "a transaction is already open");
    SetAutocommit(false);
    in_transaction_ = true;
  }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override {
    if (!in_transaction_) return;
    End(SQL_ROLLBACK);
  }

 private:
  // One execution of a cached prepared statement with its values bound; the cursor and the
  // bindings are released when the scope ends.
  struct Run {
    Run(OdbcConnection& connection, std::string_view sql, const std::vector<DbValue>& params,
        bool wait_for_locks = true)
        : connection_(connection), stmt(connection.Prepare(sql)) {
      SQLSMALLINT expected = 0;
      if (!Succeeded(SQLNumParams(stmt, &expected))) connection.Fail(stmt, "no parameter count");
      if (static_cast<size_t>(expected) != params.size()) {
        Throw(connection.file_, "statement expects " + std::to_string(expected) + " values, got " +
                                    std::to_string(params.size()));
      }
      texts.reserve(params.size());
      numbers.reserve(params.size());
      small_numbers.reserve(params.size());
      stamps.reserve(params.size());
      indicators.reserve(params.size());
      for (size_t i = 0; i < params.size(); ++i)
        Bind(connection, static_cast<SQLUSMALLINT>(i + 1), params[i]);
      LockWait::Wait wait(connection.lock_wait_);
      do {
        rc = connection.calls_->execute(stmt);
      } while (rc != SQL_NO_DATA && !Succeeded(rc) && wait_for_locks &&
               connection.LockedOut(SQL_HANDLE_STMT, stmt) && wait.Pause());
    }
    ~Run() {
      SQLFreeStmt(stmt, SQL_CLOSE);
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
      // Outside a transaction the driver committed the statement by itself.
      if (!connection_.in_transaction_ && connection_.traits_.commit_deletes) {
        ++connection_.generation_;
      }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void Bind(OdbcConnection& connection, SQLUSMALLINT index, const DbValue& value) {
      SQLLEN& indicator = indicators.emplace_back(0);
      SQLRETURN bound = SQL_ERROR;
      if (std::holds_alternative<Null>(value)) {
        indicator = SQL_NULL_DATA;
        bound = SQLBindParameter(stmt, index, SQL_PARAM_INPUT, kTextC, kTextSql, 1, 0, nullptr, 0,
                                 &indicator);
      } else if (const auto* n = std::get_if<int64_t>(&value)) {
        SQLBIGINT& number = numbers.emplace_back(*n);
        // Jet has no 64-bit integers; a value that fits goes as a long integer.
        if (*n >= INT32_MIN && *n <= INT32_MAX) {
          small_numbers.push_back(static_cast<SQLINTEGER>(*n));
          bound = SQLBindParameter(stmt, index, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   &small_numbers.back(), 0, &indicator);
        } else {
          bound = SQLBindParameter(stmt, index, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                   &number, 0, &indicator);
        }
      } else if (const auto* s = std::get_if<std::u16string>(&value)) {
        Native& text = texts.emplace_back(ToNative(*s));
        const size_t bytes = text.size() * sizeof(SQLTCHAR);
        if (bytes > static_cast<size_t>(INT32_MAX)) Throw(connection.file_, "value too long");
        indicator = static_cast<SQLLEN>(bytes);
        const size_t characters = std::max<size_t>(s->size(), 1);
        bound = SQLBindParameter(stmt, index, SQL_PARAM_INPUT, kTextC,
                                 characters > kShortTextLimit ? kLongTextSql : kTextSql, characters,
                                 0, text.data(), indicator, &indicator);
      } else if (connection.sqlite_) {
        // The SQLite driver would store a timestamp with milliseconds; the text form is the one
        // the SQLite engine writes, so that both find each other's rows.
        const std::string stamp = FormatDatabaseDateTime(std::get<DateTime>(value));
        Native& text = texts.emplace_back(stamp.begin(), stamp.end());
        indicator = static_cast<SQLLEN>(text.size() * sizeof(SQLTCHAR));
        bound = SQLBindParameter(stmt, index, SQL_PARAM_INPUT, kTextC, SQL_TYPE_TIMESTAMP, 19, 0,
                                 text.data(), indicator, &indicator);
      } else {
        SQL_TIMESTAMP_STRUCT& stamp = stamps.emplace_back(ToTimestamp(std::get<DateTime>(value)));
        bound = SQLBindParameter(stmt, index, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                 SQL_TYPE_TIMESTAMP, 19, 0, &stamp, sizeof stamp, &indicator);
      }
      if (!Succeeded(bound)) connection.Fail(stmt, "cannot bind a value");
    }

    OdbcConnection& connection_;
    SQLHSTMT stmt;
    SQLRETURN rc = SQL_ERROR;
    // Bound buffers must stay where they are until the execution: reserved, never grown.
    std::vector<Native> texts;
    std::vector<SQLBIGINT> numbers;
    std::vector<SQLINTEGER> small_numbers;
    std::vector<SQL_TIMESTAMP_STRUCT> stamps;
    std::vector<SQLLEN> indicators;
  };

  // The statement prepared on its handle of the cache, prepared anew when a commit or a rollback
  // has deleted it since.
  SQLHSTMT Prepare(std::string_view sql) {
    // Found without a copy of the text: every Execute asks.
    auto it = statements_.find(sql);
    if (it != statements_.end() && it->second.generation == generation_) return it->second.stmt;
    if (sql.size() > INT32_MAX) Throw(file_, "statement too long");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (it != statements_.end()) {
      stmt = it->second.stmt;
      statements_.erase(it);
    } else if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
      Throw(file_, Reason(Diagnose(SQL_HANDLE_DBC, dbc_), "no statement handle"));
    }
    Native text = ToNative(Utf8ToText(sql));
    if (!Succeeded(calls_->prepare(stmt, text.data(), static_cast<SQLINTEGER>(text.size())))) {
      const Diagnostic d = Diagnose(SQL_HANDLE_STMT, stmt, *calls_);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      Throw(file_, Reason(d, "cannot prepare the statement"));
    }
    statements_.emplace(std::string(sql), Prepared{stmt, generation_});
    return stmt;
  }

  DbValue ColumnValue(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type) {
    SQLLEN indicator = 0;
    switch (type) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
        // Jet has no 64-bit integers, and its driver need not convert to them.
        if (traits_.jet) {
          SQLINTEGER n = 0;
          if (!Succeeded(calls_->get_data(stmt, column, SQL_C_SLONG, &n, 0, &indicator))) {
            Fail(stmt, "cannot read a number");
          }
          if (indicator == SQL_NULL_DATA) return Null{};
          return static_cast<int64_t>(n);
        }
        [[fallthrough]];
      case SQL_BIGINT: {
        SQLBIGINT n = 0;
        if (!Succeeded(calls_->get_data(stmt, column, SQL_C_SBIGINT, &n, 0, &indicator))) {
          Fail(stmt, "cannot read a number");
        }
        if (indicator == SQL_NULL_DATA) return Null{};
        return static_cast<int64_t>(n);
      }
      case SQL_TYPE_TIMESTAMP:
      case SQL_TYPE_DATE:
      case SQL_TIMESTAMP:
      case SQL_DATE: {
        SQL_TIMESTAMP_STRUCT t{};
        if (!Succeeded(
                calls_->get_data(stmt, column, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator))) {
          Fail(stmt, "cannot read a date");
        }
        if (indicator == SQL_NULL_DATA) return Null{};
        return FromTimestamp(t);
      }
      default:
        break;
    }
    // Text in pieces: a long value comes in as many calls as it needs.
    Native text;
    SQLTCHAR piece[2048];
    for (;;) {
      const SQLRETURN rc = calls_->get_data(stmt, column, kTextC, piece, sizeof piece, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!Succeeded(rc)) Fail(stmt, "cannot read a text");
      if (indicator == SQL_NULL_DATA) return Null{};
      const size_t capacity = sizeof piece / sizeof piece[0] - 1;  // one unit for the terminator
      const size_t units = indicator == SQL_NO_TOTAL || indicator < 0 ||
                                   static_cast<size_t>(indicator) / sizeof(SQLTCHAR) > capacity
                               ? capacity
                               : static_cast<size_t>(indicator) / sizeof(SQLTCHAR);
      text.append(piece, units);
      if (rc == SQL_SUCCESS) break;
    }
    return FromNative(text.data(), text.size());
  }

  void SetAutocommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(
                                               on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                           SQL_IS_UINTEGER);
    if (!Succeeded(rc)) Throw(file_, Reason(Diagnose(SQL_HANDLE_DBC, dbc_), "no transactions"));
  }

  // Whether the last call on handle failed on another program's lock.
  bool LockedOut(SQLSMALLINT type, SQLHANDLE handle) const {
    const Diagnostic d = Diagnose(type, handle);
    return IsLockConflict(d.state, d.native_error, d.text, sqlite_);
  }

  void End(SQLSMALLINT completion) {
    if (!in_transaction_) Throw(file_, "no transaction is open");
    SQLRETURN rc = SQL_ERROR;
    LockWait::Wait wait(lock_wait_);
    do {
      rc = calls_->end_tran(SQL_HANDLE_DBC, dbc_, completion);
    } while (!Succeeded(rc) && completion == SQL_COMMIT && LockedOut(SQL_HANDLE_DBC, dbc_) &&
             wait.Pause());
    if (!Succeeded(rc)) {
      const Diagnostic d = Diagnose(SQL_HANDLE_DBC, dbc_);
      // A failed commit leaves the transaction to be rolled back by the caller or at close.
      Throw(file_, Reason(d, completion == SQL_COMMIT ? "the commit failed" : "rollback failed"));
    }
    in_transaction_ = false;
    if (completion == SQL_COMMIT ? traits_.commit_deletes : traits_.rollback_deletes) {
      ++generation_;
    }
    SetAutocommit(true);
  }

  [[noreturn]] void Fail(SQLHSTMT stmt, std::string_view fallback) {
    Throw(file_, Reason(Diagnose(SQL_HANDLE_STMT, stmt, *calls_), fallback));
  }

  struct Prepared {
    SQLHSTMT stmt;
    uint64_t generation;  // the generation_ it was prepared in
  };

  fs::path file_;
  SQLHDBC dbc_;
  bool sqlite_;
  std::shared_ptr<const OdbcCalls> calls_;
  DriverTraits traits_;
  std::map<std::string, Prepared, std::less<>> statements_;
  // Counts the commits and rollbacks that deleted the prepared statements.
  uint64_t generation_ = 0;
  bool in_transaction_ = false;
  std::string refusal_;
  LockWait lock_wait_;
};

}  // namespace

std::vector<std::string> InstalledOdbcDrivers() {
  std::vector<std::string> names;
  const SQLHENV env = Environment();
  if (env == SQL_NULL_HENV) return names;
  SQLTCHAR name[512] = {};
  SQLTCHAR attributes[1024] = {};
  constexpr auto kNameUnits = static_cast<SQLSMALLINT>(sizeof name / sizeof name[0]);
  constexpr auto kAttributeUnits =
      static_cast<SQLSMALLINT>(sizeof attributes / sizeof attributes[0]);
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    SQLSMALLINT name_length = 0;
    SQLSMALLINT attributes_length = 0;
    const SQLRETURN rc = SQLDrivers(env, direction, name, kNameUnits, &name_length, attributes,
                                    kAttributeUnits, &attributes_length);
    if (!Succeeded(rc)) break;
    // A name cut short is not one of the drivers looked for; long attributes are only cut.
    if (name_length >= 0 && name_length < kNameUnits) {
      names.push_back(TextToUtf8(FromNative(name, static_cast<size_t>(name_length))));
    }
  }
  return names;
}

std::string ChooseAccessDriver(const std::vector<std::string>& installed, bool sixty_four_bit) {
  if (sixty_four_bit) return kAceDriver;
  for (const char* driver : {kAccessDriver, kAceDriver}) {
    for (const std::string& name : installed) {
      if (SameDriverName(name, driver)) return name;
    }
  }
  return kAccessDriver;
}

bool IsRowRefusal(std::string_view sqlstate, std::string_view text) {
  if (sqlstate.size() != 5) return false;
  if (sqlstate.starts_with("22") || sqlstate.starts_with("23")) return true;
  if (sqlstate != "HY000" && sqlstate != "S1000") return false;
  // Jet's refusals of a value that have no SQLSTATE of their own: "Field '...' cannot be a
  // zero-length string.", "... cannot contain a Null value because the Required property ...",
  // "One or more values are prohibited by the validation rule ..."; in Japanese "長さ 0 の文字列",
  // "値要求" (Required), "入力規則" (the validation rule).
  const std::string lower = AsciiLower(text);
  for (const char* words : {"zero-length string", "required property", "validation rule"}) {
    if (lower.find(words) != std::string::npos) return true;
  }
  for (const char* words : {"長さ 0 の文字列", "長さ0の文字列", "値要求", "入力規則"}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

bool IsLockConflict(std::string_view sqlstate, long native_error, std::string_view text,
                    bool sqlite_driver) {
  if (sqlite_driver) {
    constexpr long kSqliteBusy = 5;
    constexpr long kSqliteLocked = 6;
    const long primary = native_error & 0xff;  // an extended code keeps the primary one below
    return primary == kSqliteBusy || primary == kSqliteLocked;
  }
  if (sqlstate == "40001") return true;
  if (sqlstate != "HY000" && sqlstate != "S1000") return false;
  // Jet's words: "Could not update; currently locked", "Could not lock table ...; currently in
  // use", "... is exclusively locked by user ..."; in Japanese "ロック".
  const std::string lower = AsciiLower(text);
  return lower.find("locked") != std::string::npos ||
         lower.find("could not lock") != std::string::npos ||
         lower.find("couldn't lock") != std::string::npos ||
         text.find("ロック") != std::string_view::npos;
}

std::optional<std::vector<std::string>> OdbcIndexNames(DatabaseConnection& connection,
                                                       std::string_view table) {
  auto* odbc = dynamic_cast<OdbcConnection*>(&connection);
  if (odbc == nullptr) return std::nullopt;
  return odbc->IndexNames(table);
}

std::u16string AccessConnectionString(const std::string& driver, const fs::path& file,
                                      const std::string& password,
                                      const AccessConnectOptions& options) {
  const Native connect = AccessConnection(driver, PathText(file), password, options);
  return FromNative(connect.data(), connect.size());
}

OdbcEngine::OdbcEngine(std::string driver, int lock_timeout_seconds)
    : driver_(std::move(driver)),
      lock_timeout_seconds_(lock_timeout_seconds),
      calls_(std::make_shared<const OdbcCalls>()) {}

void OdbcEngine::SetCalls(std::shared_ptr<const OdbcCalls> calls) { calls_ = std::move(calls); }

std::string OdbcEngine::Unavailable() {
  const SQLHENV env = Environment();
  if (env == SQL_NULL_HENV) return "ODBC のドライバ マネージャがありません";
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return {};
  // The driver alone, no file: the driver manager answers IM002 when no driver has the name and
  // IM003 when it cannot load it (one of the other bitness); the driver's own answer is not
  // asked for here.
  Native connect = AsciiNative("Driver=") + Braced(AsciiNative(driver_)) + AsciiNative(";");
  // The SQLite driver would make a file named after the connection string.
  if (Sqlite()) connect += AsciiNative("Database=:memory:;");
  SQLSMALLINT out_length = 0;
  const SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, connect.data(), static_cast<SQLSMALLINT>(connect.size()),
                       nullptr, 0, &out_length, SQL_DRIVER_NOPROMPT);
  std::string state;
  if (Succeeded(rc)) {
    SQLDisconnect(dbc);
  } else {
    const Diagnostic d = Diagnose(SQL_HANDLE_DBC, dbc);
    // unixODBC (Linux, and Wine's ODBC over it) says so in a warning of its own.
    if (d.state == "IM002" || d.state == "IM003" ||
        (d.state == "01000" &&
         d.text.find("[Driver Manager]Can't open lib") != std::string::npos)) {
      state = d.state;
    }
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (state.empty()) return {};
  const std::string missing = "ODBC ドライバ \"" + driver_ + "\" がありません [" + state + "]。";
  if (!SameDriverName(driver_, kAccessDriver) && !SameDriverName(driver_, kAceDriver)) {
    return missing +
           "環境変数 NORVEX_ODBC_DRIVER で指定されたドライバです。名前を確かめるか、"
           "NORVEX_ODBC_DRIVER を消して Access のドライバを使ってください";
  }
  if (sizeof(void*) == 8) {
    return missing +
           "64 ビット版の norvex4.exe には 64 ビット版の Microsoft Access Database Engine "
           "(2010 以降) が要ります。インストールするか、Windows 付属のドライバで動く 32 ビット版の "
           "norvex4.exe を使ってください";
  }
  return missing + "32 ビット版の norvex4.exe は Windows 付属の \"" + kAccessDriver +
         "\" か、32 ビット版の Microsoft Access Database Engine (2010 以降) の \"" + kAceDriver +
         "\" を使います。どちらも使えないので、32 ビット版の Access Database Engine を"
         "インストールしてください";
}

bool OdbcEngine::Sqlite() const { return driver_.find("SQLite") != std::string::npos; }

std::unique_ptr<DatabaseConnection> OdbcEngine::Open(const fs::path& file,
                                                     const std::string& password) {
  return OpenWithin(file, password, lock_timeout_seconds_ * 1000);
}

std::unique_ptr<DatabaseConnection> OdbcEngine::OpenReadOnly(const fs::path& file,
                                                             const std::string& password) {
  return OpenWithin(file, password, lock_timeout_seconds_ * 1000, true);
}

std::unique_ptr<DatabaseConnection> OdbcEngine::OpenWithin(const fs::path& file,
                                                           const std::string& password,
                                                           int lock_timeout_ms, bool read_only) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) Throw(file, "no such file");
  if (ec) Throw(file, ec.message());
  if (!fs::is_regular_file(status)) Throw(file, "not a file");
  if (!read_only && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
    Throw(file, "the file is read-only");
  }
  const SQLHENV env = Environment();
  if (env == SQL_NULL_HENV) Throw(file, "no ODBC driver manager");

  Native connect;
  if (Sqlite()) {
    connect = AsciiNative("Driver=") + Braced(AsciiNative(driver_)) + AsciiNative(";");
    // The SQLite driver takes no braces: a name with ";" cannot be handed to it.
    const Native name = driver_file_name_ ? ToNative(driver_file_name_(file)) : PathText(file);
    if (name.find(';') != Native::npos)
      Throw(file, "the SQLite driver cannot take \";\" in a name");
    // NoCreat: a missing file is an error, never a new empty database. The driver's own wait
    // for a lock is a millisecond: the connection's wait is the one that yields.
    connect += AsciiNative("Database=") + (read_only ? ReadOnlyUri(name) : name) +
               AsciiNative(";NoCreat=1;Timeout=1;");
  } else {
    connect = AccessConnection(driver_, PathText(file), password,
                               {.extended_ansi_sql = extended_ansi_sql_, .read_only = read_only});
  }

  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) Throw(file, "no connection handle");
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(lock_timeout_seconds_)),
                    SQL_IS_UINTEGER);
  if (read_only) {
    // A hint to the driver, which need not refuse writes; a driver that takes no hint is not
    // refused for it.
    SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_MODE_READ_ONLY)),
                      SQL_IS_UINTEGER);
  }
  SQLSMALLINT out_length = 0;
  const SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, connect.data(), static_cast<SQLSMALLINT>(connect.size()),
                       nullptr, 0, &out_length, SQL_DRIVER_NOPROMPT);
  // The connection string holds the password: it is wiped and never part of a message.
  std::fill(connect.begin(), connect.end(), SQLTCHAR{0});
  if (!Succeeded(rc)) {
    const Diagnostic d = Diagnose(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    Throw(file, Reason(d, "the driver cannot open it"));
  }
  auto connection = std::make_unique<OdbcConnection>(file, dbc, Sqlite(), lock_timeout_ms,
                                                     lock_wait_clock_, calls_);
  // SQLite opens lazily: a file that is not a database shows only at its first read.
  if (Sqlite()) connection->ReadSchema();
  return connection;
}

void OdbcEngine::Compact(const fs::path& database, const fs::path& copy,
                         const std::string& password) {
  // The driver's compaction and the replacement need the file to themselves; the recorder (and
  // its resident part) keeps it open while it runs.
  if (!Sqlite() && HeldByAnotherProgram(database)) Throw(database, kHeldElsewhere);
  CompactInto(database, copy, password);
  if (const std::string reason = ReplaceFile(copy, database); !reason.empty()) {
    std::error_code ec;
    fs::remove(copy, ec);
    Throw(database, "the checked compacted copy " + PathForMessage(copy) +
                        " could not replace it: " + reason);
  }
}

void OdbcEngine::CompactInto(const fs::path& source, const fs::path& destination,
                             const std::string& password) {
  std::error_code ec;
  if (fs::exists(destination, ec) || ec) {
    Throw(destination, "exists already; a compacted copy is never written over a file");
  }
  auto fail = [&](const std::string& reason) {
    fs::remove(destination, ec);
    Throw(source, reason + " (compacting into " + PathForMessage(destination) + ")");
  };
  if (Sqlite()) {
    try {
      OpenWithin(source, password, short_lock_timeout_ms())
          ->Execute("VACUUM INTO ?",
                    {driver_file_name_ ? driver_file_name_(destination) : destination.u16string()});
    } catch (const DatabaseError& e) {
      fail(e.what());
    }
  } else {
    // the same clear failures as an open: missing, password
    OpenWithin(source, password, short_lock_timeout_ms()).reset();
#if defined(_WIN32)
    // Attributes: NUL-separated, ending in two NULs. The paths are quoted for blanks. No sort
    // order: the copy keeps the source's, where naming one would impose it.
    std::u16string attributes =
        u"COMPACT_DB=\"" + source.u16string() + u"\" \"" + destination.u16string() + u"\"";
    attributes.push_back(u'\0');
    if (!password.empty()) {
      attributes += u"PWD=" + Utf8ToText(password);
      attributes.push_back(u'\0');
    }
    attributes.push_back(u'\0');
    const std::u16string driver = Utf8ToText(driver_);
    const BOOL done =
        SQLConfigDataSourceW(nullptr, ODBC_ADD_DSN, reinterpret_cast<LPCWSTR>(driver.c_str()),
                             reinterpret_cast<LPCWSTR>(attributes.c_str()));
    std::fill(attributes.begin(), attributes.end(), u'\0');
    if (!done) {
      DWORD code = 0;
      WCHAR message[512] = {};
      WORD length = 0;
      SQLInstallerErrorW(1, &code, message, 512, &length);
      fail(message[0] != 0 ? TextToUtf8(std::u16string(message, message + length))
                           : "the driver's compaction failed");
    }
#else
    fail("compaction through the Access driver needs Windows");
#endif
  }
  // The copy must read as a database, whole, before anyone puts it in the original's place.
  const std::string problem = CheckCopy(source, destination, password, true);
  if (!problem.empty()) fail(problem);
}

std::string OdbcEngine::CheckCopy(const fs::path& original, const fs::path& copy,
                                  const std::string& password, bool same_counts) {
  // The recording application's tables; one that the original lacks is not asked for.
  constexpr const char* kGuideTables[] = {"station", "event", "autores"};
  try {
    auto copied = OpenWithin(copy, password, short_lock_timeout_ms());
    if (Sqlite()) {
      const std::vector<DbRow> verdict = copied->Query("PRAGMA integrity_check", {}, nullptr);
      if (verdict.size() != 1 || verdict[0] != DbRow{std::u16string(u"ok")}) {
        return "the compacted copy fails the integrity check";
      }
    }
    auto source = OpenWithin(original, password, short_lock_timeout_ms());
    for (const char* table : kGuideTables) {
      const std::string count = std::string("SELECT COUNT(*) FROM ") + table;
      std::vector<DbRow> before;
      try {
        before = source->Query(count, {}, nullptr);
      } catch (const DatabaseError&) {
        continue;
      }
      // A copy made while the recorder writes may differ by its last rows; it must count them.
      const std::vector<DbRow> after = copied->Query(count, {}, nullptr);
      if (same_counts && after != before) {
        return std::string("the compacted copy holds another number of rows in ") + table;
      }
    }
  } catch (const DatabaseError& e) {
    return std::string("the compacted copy does not read: ") + e.what();
  }
  return {};
}

void OdbcEngine::Backup(const fs::path& source, const fs::path& destination,
                        const std::string& password) {
  // Made beside the destination, checked, then renamed over it, so that the destination is
  // never a half-written file.
  fs::path part = destination;
  part += ".part";
  std::error_code ec;
  fs::remove(part, ec);  // this method's own leftover
  {
    // The clear failures of an open (missing, not a database, password); and SQLite's driver
    // takes a zero-byte file for an empty database, whose copy would push out a good one.
    auto probe = OpenWithin(source, password, short_lock_timeout_ms());
    if (static_cast<OdbcConnection&>(*probe).TableCount() == 0) {
      Throw(source, "it holds no tables (an empty file)");
    }
  }
  if (Sqlite() && !file_copy_backups_) {
    CompactInto(source, part, password);  // a compacted copy is a consistent one
  } else {
    // The driver's compaction needs the file to itself, which it is not while the recorder
    // runs: a plain copy, then checked (it opens and every guide table counts its rows).
    if (const std::string reason = CopyWhole(source, part); !reason.empty()) {
      fs::remove(part, ec);
      Throw(source, "cannot copy it to " + PathForMessage(part) + ": " + reason);
    }
    if (const std::string problem = CheckCopy(source, part, password, false); !problem.empty()) {
      fs::remove(part, ec);
      Throw(source, problem + " (copying to " + PathForMessage(part) + ")");
    }
  }
  if (const std::string reason = ReplaceFile(part, destination); !reason.empty()) {
    fs::remove(part, ec);
    Throw(destination, reason);
  }
}

}  // namespace norvex
