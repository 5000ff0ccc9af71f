/*
 * Wraps a database engine so that SQL passed to Execute, Query or QueryEach is first scanned for
 * constructs that Access SQL lacks. AccessSqlGuard opens the inner connection and puts it in a
 * GuardedConnection, which calls back into the guard's Check before forwarding. Check records the
 * statement, and for a refused one it fails the running test and throws, so the inner connection
 * never receives it. The scan in OutsideAccessSql is a single pass from left to right that looks
 * at words and symbols, without parsing the grammar. The guard's two lists are shared by the
 * connections it opened and are kept under its mutex.
 */
#include "tests/support/access_sql_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace norvex::testing {

namespace {

// Words that are SQLite's own and mean nothing (or something else) to Access SQL.
const std::set<std::string>& SqliteOnlyWords() {
  // Entries must be in upper case, because the scanner looks words up after Upper(). These are
  // refused wherever the bare word stands, with or without a parenthesis after it.
  static const std::set<std::string> words = {
      "PRAGMA",  "VACUUM",    "ATTACH",    "DETACH",  "REINDEX",       "ANALYZE",   "EXPLAIN",
      "GLOB",    "REGEXP",    "ESCAPE",    "COLLATE", "CAST",          "CASE",      "ISNULL",
      "NOTNULL", "CONFLICT",  "RETURNING", "WITHOUT", "AUTOINCREMENT", "SAVEPOINT", "RELEASE",
      "LIMIT",   "OFFSET",    "IF",        "INDEXED", "RAISE",         "UPSERT",    "NOTHING",
      "TEMP",    "TEMPORARY", "VIRTUAL",   "WINDOW",  "OVER",          "FILTER"};
  return words;
}

// Functions of SQLite that Access SQL lacks (it has Len, Mid, LCase, Nz, IIf, Format, ...).
const std::set<std::string>& SqliteFunctions() {
  // Looked up only when an opening parenthesis follows the word, so a column called Total passes
  // while Total(x) is refused.
  static const std::set<std::string> names = {"LENGTH",
                                              "SUBSTR",
                                              "SUBSTRING",
                                              "LOWER",
                                              "UPPER",
                                              "COALESCE",
                                              "IFNULL",
                                              "NULLIF",
                                              "TYPEOF",
                                              "DATETIME",
                                              "JULIANDAY",
                                              "STRFTIME",
                                              "UNIXEPOCH",
                                              "PRINTF",
                                              "FORMAT",
                                              "RANDOM",
                                              "RANDOMBLOB",
                                              "GROUP_CONCAT",
                                              "TOTAL",
                                              "CHAR",
                                              "HEX",
                                              "QUOTE",
                                              "ZEROBLOB",
                                              "CHANGES",
                                              "TOTAL_CHANGES",
                                              "LAST_INSERT_ROWID",
                                              "SQLITE_VERSION",
                                              "LIKELY",
                                              "UNLIKELY",
                                              "INSTR",
                                              "REPLACE",
                                              "UNICODE",
                                              "JSON"};
  return names;
}

// Reserved in Access SQL (in ANSI-92 mode at least) and plausible as a column's name: as a name
// it must be in brackets. None of them is a keyword of the common subset's statements.
const std::set<std::string>& ReservedAsNames() {
  // Matched as bare words in any position. A bracketed name such as [DATE] passes because the
  // scanner replaces it with a placeholder and does not look it up.
  static const std::set<std::string> words = {
      "DAY",     "DATE",   "TIME",   "TIMESTAMP", "VALUE",    "YEAR",  "MONTH",     "HOUR",
      "MINUTE",  "SECOND", "LEVEL",  "POSITION",  "SECTION",  "ZONE",  "USER",      "SIZE",
      "PERCENT", "TEXT",   "MEMO",   "CURRENCY",  "COUNTER",  "LONG",  "SHORT",     "SINGLE",
      "DOUBLE",  "BYTE",   "BINARY", "BIT",       "PASSWORD", "PIVOT", "TRANSFORM", "NAME"};
  return words;
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, and bytes of non-ASCII text are negative where char is signed.
std::string Upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A digit can continue a word but not start one, so the scanner steps over a plain number one
// character at a time and records no word for it.
bool WordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool WordPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The position i is moved by the scanning loop alone; both helpers look ahead without changing it.
struct Scanner {
  std::string_view sql;
  size_t i = 0;

  size_t SkipBlanks(size_t from) const {
    while (from < sql.size() && std::isspace(static_cast<unsigned char>(sql[from])) != 0) ++from;
    return from;
  }
  // Gives a NUL past the end, so the loop can test the next character without checking the length
  // first.
  char At(size_t k) const { return k < sql.size() ? sql[k] : '\0'; }
};

}  // namespace

// Returns a description of the first construct found, or an empty string when nothing is refused.
// Quoted texts and bracketed names are consumed before the other tests, so their contents cannot
// trigger a refusal.
std::string OutsideAccessSql(std::string_view sql) {
  Scanner s{sql};
  std::vector<std::string> words;  // the words so far, upper case
  int depth = 0;
  bool in_values = false;      // after VALUES, at the depth of the INSERT
  bool values_closed = false;  // its first row's parentheses are closed
  while (s.i < sql.size()) {
    const char c = sql[s.i];
    if (c == '\'') {
      // A doubled quote stands for one quote inside the text, so 'it''s' ends at its last quote
      // and not at the second. The loop stops on the closing quote; reaching the end of the
      // statement means there was none.
      for (++s.i; s.i < sql.size(); ++s.i) {
        if (sql[s.i] == '\'') {
          if (s.At(s.i + 1) != '\'') break;
          ++s.i;
        }
      }
      if (s.i >= sql.size()) return "an unterminated text";
      ++s.i;
      continue;
    }
    if (c == '[') {
      const size_t close = sql.find(']', s.i);
      if (close == std::string_view::npos) return "an unterminated bracketed name";
      s.i = close + 1;
      // The placeholder keeps the count and order of words right for the tests on the first and
      // the previous word. Its brackets keep it from equalling a scanned word, which holds only
      // letters, digits and underscores.
      words.push_back("[NAME]");
      continue;
    }
    if (c == '"') return "a double-quoted name (Access reads \"...\" as text)";
    if (c == '`') return "a name in backquotes";
    if (c == ';') return "\";\" (one statement at a time)";
    if (c == '|' && s.At(s.i + 1) == '|') return "\"||\" (Access joins texts with &)";
    if (c == '!' && s.At(s.i + 1) == '=') return "\"!=\" (Access has <>)";
    if (c == '=' && s.At(s.i + 1) == '=') return "\"==\"";
    if (c == '-' && s.At(s.i + 1) == '-') return "a comment";
    if (c == '/' && s.At(s.i + 1) == '*') return "a comment";
    // Only a digit directly after the question mark is refused; a plain ? falls through to the
    // single step at the end of the loop.
    if (c == '?' && std::isdigit(static_cast<unsigned char>(s.At(s.i + 1))) != 0) {
      return "a numbered parameter (only plain ?)";
    }
    if ((c == ':' || c == '@' || c == '$') && WordStart(s.At(s.i + 1))) {
      return "a named parameter (only plain ?)";
    }
    if (c == '(') {
      ++depth;
      ++s.i;
      continue;
    }
    if (c == ')') {
      --depth;
      ++s.i;
      // Depth 0 marks the end of the whole row: in VALUES (1, Nz(?, 0)) the inner parenthesis only
      // brings the depth back to 1, and the outer one closes the row.
      if (in_values && depth == 0) values_closed = true;
      continue;
    }
    // In VALUES (1, 2), (3, 4) the comma inside the row is at depth 1 and passes, while the one
    // between the rows is at depth 0 after a closed row and is refused.
    if (c == ',' && in_values && values_closed && depth == 0) {
      return "several rows in one INSERT";
    }
    if (WordStart(c)) {
      size_t end = s.i;
      while (end < sql.size() && WordPart(sql[end])) ++end;
      const std::string word = Upper(sql.substr(s.i, end - s.i));
      const std::string shown(sql.substr(s.i, end - s.i));
      // The quote must follow the X directly, as in X'00'; a column named x followed by a blank is
      // not taken for a blob.
      if ((word == "X") && s.At(end) == '\'') return "a blob literal";
      // Blanks before the parenthesis are skipped, so Length (x) counts as a call just like
      // Length(x).
      const bool call = s.At(s.SkipBlanks(end)) == '(';
      // The previous word or bracketed name; numbers, symbols and quoted texts between the two are
      // not recorded and do not count.
      const std::string before = words.empty() ? "" : words.back();
      if (word == "ROWID" || word == "OID" || word == "_ROWID_") return "a row id (" + shown + ")";
      // Refused only as the statement's first word. REPLACE further on is still caught below when
      // it is called as a function.
      if (words.empty() && (word == "BEGIN" || word == "COMMIT" || word == "ROLLBACK" ||
                            word == "END" || word == "REPLACE" || word == "WITH")) {
        return "a " + word + " statement";
      }
      if (word == "TO" && before == "ROLLBACK") return "ROLLBACK TO (a savepoint)";
      if (word == "OR" && before == "INSERT") return "INSERT OR";
      if (word == "VALUES" && before == "DEFAULT") return "DEFAULT VALUES";
      if (call && SqliteFunctions().contains(word)) return "SQLite function " + shown + "()";
      if (SqliteOnlyWords().contains(word)) return word;
      if (ReservedAsNames().contains(word)) return "unbracketed reserved word " + shown;
      // Only a VALUES outside parentheses starts the watch for a second row, and the closed flag
      // is reset with it.
      if (word == "VALUES" && depth == 0) {
        in_values = true;
        values_closed = false;
      }
      words.push_back(word);
      s.i = end;
      continue;
    }
    // Blanks, digits, single operators, a plain ? and bytes outside ASCII letters are passed over
    // one at a time. Without this step the loop would never end on them.
    ++s.i;
  }
  return {};
}

namespace {

// The inner connection as the Access driver offers it, every statement checked before it runs:
// without SQLite's own speed-ups (savepoints, its keyed deletion, a single pass), so that the
// core is seen working as it works on Jet.
class GuardedConnection : public ForwardingConnection {
 public:
  // The base class takes over the inner connection, but the guard is held by reference and must
  // outlive this connection.
  GuardedConnection(AccessSqlGuard& guard, std::unique_ptr<DatabaseConnection> inner)
      : ForwardingConnection(std::move(inner)), guard_(guard) {}

  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    // Check throws on a refused statement, so this must come before forwarding: the database is
    // then left untouched.
    guard_.Check(sql);
    return ForwardingConnection::Execute(sql, params);
  }
  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    guard_.Check(sql);
    return ForwardingConnection::Query(sql, params, column_names);
  }
  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow& row)>& each) override {
    guard_.Check(sql);
    ForwardingConnection::QueryEach(sql, params, each);
  }
  // Deliberately does nothing, so the request is not passed on to the inner connection.
  void SetSinglePass() override {}
  bool HasSavepoints() const override { return false; }
  // These three name DatabaseConnection explicitly to get its general behaviour instead of
  // ForwardingConnection's, in keeping with HasSavepoints() answering false.
  void SavepointBegin() override { DatabaseConnection::SavepointBegin(); }
  void SavepointKeep() override { DatabaseConnection::SavepointKeep(); }
  void SavepointUndo() override { DatabaseConnection::SavepointUndo(); }
  // The plain form, whose statements come back through Execute.
  std::unique_ptr<KeyedDeletion> KeyedDelete(std::string_view table, std::string_view key_column,
                                             std::string_view shared_column,
                                             const DbValue& shared_value) override {
    return DatabaseConnection::KeyedDelete(table, key_column, shared_column, shared_value);
  }

 private:
  AccessSqlGuard& guard_;
};

}  // namespace

std::unique_ptr<DatabaseConnection> AccessSqlGuard::Open(const std::filesystem::path& file,
                                                         const std::string& password) {
  // The wrapper gets *this, so statements from every connection opened here, read-only ones
  // included, end up in the same lists.
  return std::make_unique<GuardedConnection>(*this, inner_.Open(file, password));
}

std::unique_ptr<DatabaseConnection> AccessSqlGuard::OpenReadOnly(const std::filesystem::path& file,
                                                                 const std::string& password) {
  return std::make_unique<GuardedConnection>(*this, inner_.OpenReadOnly(file, password));
}

void AccessSqlGuard::Check(std::string_view sql) {
  // Scanned before the lock is taken, as the scan touches no shared state; the mutex covers only
  // the additions to the lists.
  const std::string construct = OutsideAccessSql(sql);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded whether refused or not, so statements_ holds the refused ones too. For SELECT a
    // FROM t LIMIT 1 the refusal reads "LIMIT: SELECT a FROM t LIMIT 1".
    statements_.emplace_back(sql);
    if (!construct.empty()) refusals_.push_back(construct + ": " + std::string(sql));
  }
  if (construct.empty()) return;
  // ADD_FAILURE marks the test as failed but lets it run on, so the failure stands even if the
  // calling code catches the DatabaseError. The throw is what stops the statement.
  ADD_FAILURE() << "not Access SQL: " << construct << "\n  in: " << sql;
  throw DatabaseError("not Access SQL: " + construct + " in " + std::string(sql));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on adding
// statements.
std::vector<std::string> AccessSqlGuard::statements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statements_;
}

std::vector<std::string> AccessSqlGuard::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

}  // namespace norvex::testing
