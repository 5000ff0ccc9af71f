#pragma once
// The guide database through ODBC. On Windows it is the recording application's Jet file,
// opened through the Access driver with the database password; the same code reaches SQLite
// files through the SQLite ODBC driver (unixODBC on Linux), which is how it is tested.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/database.h"

namespace norvex {

// Jet 4.0's driver, which every Windows has on its 32-bit side.
inline constexpr char kAccessDriver[] = "Microsoft Access Driver (*.mdb)";
// The Access Database Engine's (2010 and later), installed apart, in the bitness of the Office
// it came with.
inline constexpr char kAceDriver[] = "Microsoft Access Driver (*.mdb, *.accdb)";
inline constexpr char kSqliteDriver[] = "SQLite3";

// The rows that one transaction changes at most on the Access driver. Jet holds at most
// MaxLocksPerFile locks (9,500 by default) in a transaction; a row changed takes a lock on its
// record or page and on a page of each index it is in, so this keeps clear of the limit with
// the recorder's few indexes on event.
inline constexpr size_t kAccessRowsPerTransaction = 2000;

struct OdbcCalls;

// The names of the drivers the ODBC driver manager has (SQLDrivers), in its order; empty when
// there is no driver manager.
std::vector<std::string> InstalledOdbcDrivers();

// The Access driver a program of this bitness uses, among the installed drivers: a 32-bit one
// Windows' own Jet driver, or the Access Database Engine's where Jet's is missing; a 64-bit one
// the Access Database Engine's (Jet has no 64-bit driver). With neither installed, the one to
// name as missing: Jet's for 32 bits.
std::string ChooseAccessDriver(const std::vector<std::string>& installed, bool sixty_four_bit);

// The names of a table's indexes on a connection that OdbcEngine opened (SQLStatistics), each
// once; none when the driver cannot list them or the connection is not one of ODBC.
std::optional<std::vector<std::string>> OdbcIndexNames(DatabaseConnection& connection,
                                                       std::string_view table);

// What a connection to the Access driver asks for besides the file and the password.
struct AccessConnectOptions {
  bool extended_ansi_sql = false;  // ANSI-92 mode (ExtendedAnsiSQL=1)
  bool read_only = false;          // the file opened for reading alone (ReadOnly=1)
};

// The connection string Open and OpenReadOnly hand the Access driver (it holds the password: for
// tests only, never for a message).
std::u16string AccessConnectionString(const std::string& driver, const std::filesystem::path& file,
                                      const std::string& password,
                                      const AccessConnectOptions& options = {});

// Whether a statement's SQLSTATE and text say the table refused the row, not the statement or the
// database: class 22 (a value the column cannot take: too long, out of range) and class 23 (a
// duplicate key, a rule of the table); and Jet's general errors (HY000, S1000) that refuse a value
// (a zero-length text where none is allowed, a null where a value is required, a validation
// rule), in English or in Japanese.
bool IsRowRefusal(std::string_view sqlstate, std::string_view text = {});

// Whether a statement failed on a lock that another program holds, which ends when that program
// lets go: SQLite's "database is locked" (its codes 5 and 6) on the SQLite driver; on the Access
// driver SQLSTATE 40001, or a general error (HY000, S1000) whose text speaks of a lock, in
// English or in Japanese.
bool IsLockConflict(std::string_view sqlstate, long native_error, std::string_view text,
                    bool sqlite_driver);

class OdbcEngine : public DatabaseEngine {
 public:
  // A connection waits this long for a lock that another program (the recorder) holds.
  static constexpr int kDefaultLockTimeoutSeconds = 60;
  // Compaction and the backups at start-up wait no longer than this: they run while the user
  // waits or before anything else.
  static constexpr int kShortLockTimeoutSeconds = 3;

  // driver is an ODBC driver name; one whose name holds "SQLite" is spoken to as SQLite, any
  // other as the Access driver. lock_timeout_seconds bounds the wait of Open's connections for a
  // lock that another program holds: a statement that meets one is run again after short pauses
  // (the lock-wait yield runs at each, the notice once the wait passes a second), and fails with
  // the driver's reason at the bound.
  explicit OdbcEngine(std::string driver = kAccessDriver,
                      int lock_timeout_seconds = kDefaultLockTimeoutSeconds);

  // In Japanese, when the driver manager has no driver of this name or cannot load it (one of
  // the other bitness): the driver's name and what to install, or, for a driver that is neither
  // Access driver, that NORVEX_ODBC_DRIVER names it.
  std::string Unavailable() override;
  // Refuses a missing file, one that is read-only and one the driver cannot open (not a
  // database, locked, wrong password); what() names the file and the driver's reason, never the
  // password.
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  // Opens a file that may be write-protected, for reading alone: the Access driver with
  // ReadOnly=1 and ODBC's read-only access mode (only a hint, by ODBC's definition); the SQLite
  // driver through a read-only "file:" URI. Refuses what Open refuses but the write protection.
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                   const std::string& password) override;
  // Compacts into copy (see CompactInto), then puts the copy in the database's place in one
  // step (MoveFileExW, replacing and written through). On the Access driver a database that
  // another program (the recorder) holds open is refused first, with a message that says to
  // close it; nothing changes then.
  void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
               const std::string& password) override;
  // A checked copy of source in place of destination, made as "<destination>.part" and renamed
  // over it. On the Access driver a plain copy of the file (CopyFileW), which Jet's shared mode
  // allows while the recorder has it open, then checked: it opens and its guide tables count
  // their rows. On the SQLite driver a compacted copy (VACUUM INTO), unless
  // set_file_copy_backups. A source without a table (a zero-byte file) is refused. Throws
  // DatabaseError; destination is then as it was.
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override;

  const std::string& driver() const { return driver_; }
  // The Access driver's ANSI-92 mode (ExtendedAnsiSQL) for the connections Open makes from now
  // on: table definitions with DEFAULT need it; the program's statements do not, and in that
  // mode more of their names are reserved words.
  void set_extended_ansi_sql(bool on) { extended_ansi_sql_ = on; }
  // Backups on the SQLite driver as the Access driver makes them: a plain copy, then checked.
  void set_file_copy_backups(bool on) { file_copy_backups_ = on; }
  // What the lock waits of connections opened from now on read the time from; a test steps it.
  using LockWaitClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetLockWaitClock(LockWaitClock now) { lock_wait_clock_ = std::move(now); }
  // The name the driver is handed for a file (to open, or to compact into): the file's own name
  // by default. A driver that sees another file system than this program's (the host's SQLite
  // driver under Wine) needs the name of the same file there.
  using DriverFileName = std::function<std::u16string(const std::filesystem::path&)>;
  void SetDriverFileName(DriverFileName name) { driver_file_name_ = std::move(name); }
  // The ODBC calls (odbc_calls.h) that the connections opened from now on make where the driver
  // decides the answer; a test stands in for another driver with them.
  void SetCalls(std::shared_ptr<const OdbcCalls> calls);

 private:
  bool Sqlite() const;
  // Open (OpenReadOnly with read_only), with lock waits bounded by lock_timeout_ms.
  std::unique_ptr<DatabaseConnection> OpenWithin(const std::filesystem::path& file,
                                                 const std::string& password, int lock_timeout_ms,
                                                 bool read_only = false);
  int short_lock_timeout_ms() const {
    return std::min(lock_timeout_seconds_, kShortLockTimeoutSeconds) * 1000;
  }
  // Access: the driver's compaction (COMPACT_DB). SQLite: VACUUM INTO. destination must not
  // exist. The copy is checked before this returns (it opens, SQLite's integrity check passes,
  // the guide tables hold as many rows as in source) and removed when it fails.
  void CompactInto(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::string& password);
  // Why copy is not a whole copy of original (it does not open, a table does not count; with
  // same_counts, a table holds another number of rows); empty when it is.
  std::string CheckCopy(const std::filesystem::path& original, const std::filesystem::path& copy,
                        const std::string& password, bool same_counts);

  std::string driver_;
  int lock_timeout_seconds_;
  bool extended_ansi_sql_ = false;
  bool file_copy_backups_ = false;
  LockWaitClock lock_wait_clock_ = [] { return std::chrono::steady_clock::now(); };
  DriverFileName driver_file_name_;
  std::shared_ptr<const OdbcCalls> calls_;
};

}  // namespace norvex
