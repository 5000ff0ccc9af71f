#pragma once

#include "platform/database.h"

namespace norvex {

// The guide database as an SQLite 3 file. Date-times are stored as "YYYY-MM-DD HH:MM:SS".
// SQLite has no password: the one handed in is accepted and otherwise ignored.
class SqliteEngine : public DatabaseEngine {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 3000;

  // busy_timeout_ms bounds the wait for a lock that another program holds.
  explicit SqliteEngine(int busy_timeout_ms = kDefaultBusyTimeoutMs)
      : busy_timeout_ms_(busy_timeout_ms) {}

  // Refuses a missing file, a file that is not a database and one that cannot be written.
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  // VACUUM INTO destination, which must not exist yet.
  void Compact(const std::filesystem::path& source, const std::filesystem::path& destination,
               const std::string& password) override;
  // SQLite's online backup into destination, then PRAGMA integrity_check on the copy. The
  // source is opened for writing, so that a hot journal left by a crashed writer is rolled
  // back first (a plain file copy would take its half-written pages).
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override;

 private:
  int busy_timeout_ms_;
};

// The text form of a date-time in the database: "YYYY-MM-DD HH:MM:SS".
std::string SqliteDateTimeText(const DateTime& t);

}  // namespace norvex
