#pragma once
// Helpers of the guide-database tests: an empty guide database with the recording application's
// tables, and raw SQLite access that does not go through the engine under test.

#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "guidedb/guide_schema.h"
#include "tests/guidedb/station_week.h"
#include "tests/support/recording_screen.h"

namespace norvex::testing {

// A raw connection, closed at destruction.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file, bool create = false) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      throw std::runtime_error("raw open failed: " + file.string());
    }
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string reason = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("raw exec failed: " + reason + " in " + sql);
    }
  }

  // Every row of a query, each value as text; NULL as "<NULL>".
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("raw prepare failed: ") + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row.push_back(text == nullptr ? "<NULL>" : reinterpret_cast<const char*>(text));
      }
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A screen that tells another thread once something has been logged.
struct NoticingScreen : RecordingScreen {
  std::atomic<bool> logged{false};
  void Log(std::u16string_view line) override {
    RecordingScreen::Log(line);
    logged = true;
  }
};

// Another program's exclusive lock on file (a row written to autores), taken before the
// constructor returns and held until screen has logged something; the bound only ends a run in
// which it never does. Released and joined at destruction.
class LockHeldUntilLogged {
 public:
  LockHeldUntilLogged(const std::filesystem::path& file, const NoticingScreen& screen)
      : holder_([this, file, &screen] {
          RawDb db(file);
          db.Exec("BEGIN EXCLUSIVE; INSERT INTO autores (keyword1) VALUES ('予約');");
          locked_ = true;
          for (int ms = 0; ms < 30000 && !screen.logged; ++ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          db.Exec("COMMIT");
        }) {
    while (!locked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LockHeldUntilLogged() { holder_.join(); }
  LockHeldUntilLogged(const LockHeldUntilLogged&) = delete;
  LockHeldUntilLogged& operator=(const LockHeldUntilLogged&) = delete;

 private:
  std::atomic<bool> locked_{false};
  std::thread holder_;
};

inline void CreateGuideDb(const std::filesystem::path& file) {
  RawDb(file, true).Exec(guidedb::kGuideSchemaSql);
}

// The guide tables without row ids, as Jet tables are: each keyed by its primary key.
inline void CreateRowlessGuideDb(const std::filesystem::path& file) {
  RawDb(file, true).Exec(R"sql(
CREATE TABLE station (station_code TEXT NOT NULL, station_name TEXT, start_date DATETIME NOT NULL,
  link_station_code TEXT, channel_number INTEGER NOT NULL DEFAULT 0,
  visible INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (station_code, start_date)) WITHOUT ROWID;
CREATE TABLE event (station_code TEXT NOT NULL, event_code TEXT NOT NULL PRIMARY KEY,
  event_code2 TEXT, start_date DATETIME NOT NULL, event_stime DATETIME, event_etime DATETIME,
  event_content TEXT, event_column TEXT, key_code TEXT, reserve_flag INTEGER NOT NULL DEFAULT 0,
  remark TEXT NOT NULL DEFAULT '') WITHOUT ROWID;
CREATE INDEX event_by_station_date ON event (station_code, start_date);
)sql");
}

// Leaves file as a writer that died inside a transaction leaves it: pages of the transaction in
// the file, and beside it the journal that undoes them (a hot journal), which the next writer to
// open the file rolls back. Returns whether the journal is there.
inline bool LeaveInterruptedWrite(const std::filesystem::path& file) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
    // A cache of one page spills the transaction's pages into the file before any commit.
    const int rc = sqlite3_exec(
        db,
        "PRAGMA cache_size = 1; BEGIN; CREATE TABLE spill (x); "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO spill SELECT zeroblob(1000) FROM n;",
        nullptr, nullptr, nullptr);
    _exit(rc == SQLITE_OK ? 0 : 2);  // no rollback, no close
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  std::error_code ec;
  return std::filesystem::file_size(file.string() + "-journal", ec) > 0 && !ec;
}

// Runs body in a child process, as the user "nobody" when this process is root (root writes any
// file whatever its mode bits); returns the child's exit status, or -1.
inline int RunAsUnprivileged(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace norvex::testing
