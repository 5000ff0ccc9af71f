#pragma once
// A database engine for tests that lets through only statements that both Access SQL (Jet 4.0 /
// ACE through the Access ODBC driver) and SQLite run, so that the Jet path is checked on a machine
// without Jet. Its connections offer none of the inner engine's own speed-ups (savepoints, row-id
// scans): the core takes its plain path, the one it takes on the Access driver.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/database.h"

namespace norvex::testing {

// The first construct of sql outside the common subset, named ("row id", "LIMIT", "||",
// "SQLite function length()", "unbracketed reserved word Day", ...); empty when there is none.
std::string OutsideAccessSql(std::string_view sql);

class AccessSqlGuard : public DatabaseEngine {
 public:
  // Every statement that reaches inner goes through this guard's check first. A refused one
  // fails the running test (naming the construct and the statement) and throws DatabaseError.
  explicit AccessSqlGuard(DatabaseEngine& inner) : inner_(inner) {}

  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                   const std::string& password) override;
  void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
               const std::string& password) override {
    inner_.Compact(database, copy, password);
  }
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override {
    inner_.Backup(source, destination, password);
  }

  // Every statement checked so far (a test shows with it that a path ran through the guard).
  std::vector<std::string> statements() const;
  // The refusals so far, each "construct: statement".
  std::vector<std::string> refusals() const;

  // Called by the guard's connections.
  void Check(std::string_view sql);

 private:
  DatabaseEngine& inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> statements_;
  std::vector<std::string> refusals_;
};

}  // namespace norvex::testing
