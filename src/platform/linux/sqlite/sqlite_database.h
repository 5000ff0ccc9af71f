#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/api/database.h"

namespace norvex {

// The guide database as an SQLite 3 file. Date-times are stored as their database text
// (FormatDatabaseDateTime).
// SQLite has no password: the one handed in is accepted and otherwise ignored.
class SqliteEngine : public DatabaseEngine {
 public:
  // A connection waits this long for a lock that another program (the recorder) holds.
  static constexpr int kDefaultBusyTimeoutMs = 60000;
  // Compaction and the backups at start-up wait no longer than this: they run while the user
  // waits or before anything else.
  static constexpr int kShortBusyTimeoutMs = 3000;

  // The steps of a compaction, in order.
  enum class CompactStep { kLock, kCopy, kOpenCopy, kCheckIntegrity, kCountRows, kReplace };
  // Runs at the start of every step; a test fails the step by throwing, or spoils the copy.
  using CompactFaultHook = std::function<void(CompactStep step, const std::filesystem::path& copy)>;

  // busy_timeout_ms bounds the wait of Open's connections for a lock that another program
  // holds; their lock-wait notice runs once per wait that goes past a second.
  explicit SqliteEngine(int busy_timeout_ms = kDefaultBusyTimeoutMs);
  ~SqliteEngine() override;

  // Refuses a missing file, a file that is not a database and one that cannot be written.
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  // Opens the file read-only (SQLITE_OPEN_READONLY); its connections set nothing up that writes.
  // A journal that an interrupted writer left, or a write-ahead log whose index cannot be made
  // beside the file, is refused with what the reader lacks: reading past it would need a write.
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                   const std::string& password) override;
  // VACUUM INTO the copy while the database is locked exclusively, so nobody writes to it
  // between the copy and the replacement; the copy is synced before it is renamed over the
  // database. Refuses a database that a connection of this engine still has open, since the
  // rename would leave that connection writing to a file that is no longer the database.
  void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
               const std::string& password) override;
  // Copies the database file into destination under the database's shared lock (SQLite's
  // online backup for a write-ahead-log database), then checks that the copy opens, holds the
  // same tables and as many pages, and that the first rows of each table read. The source is
  // opened for writing, so that a hot journal left by a crashed writer is rolled back first
  // (a plain file copy would take its half-written pages). A source without a table (a
  // zero-byte file) is refused.
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override;

  void SetCompactFaultHook(CompactFaultHook hook) { compact_fault_hook_ = std::move(hook); }
  // What the lock waits of connections opened from now on read the time from; a test steps it.
  using LockWaitClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetLockWaitClock(LockWaitClock now) { lock_wait_clock_ = std::move(now); }

  struct OpenFiles;

 private:
  int short_busy_timeout_ms() const { return std::min(busy_timeout_ms_, kShortBusyTimeoutMs); }

  int busy_timeout_ms_;
  CompactFaultHook compact_fault_hook_;
  LockWaitClock lock_wait_clock_ = [] { return std::chrono::steady_clock::now(); };
  std::shared_ptr<OpenFiles> open_files_;
};

}  // namespace norvex
