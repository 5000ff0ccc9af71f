#pragma once
// A guide-database engine over another that fails its n-th call: a write is tried with the 1st,
// the 2nd, ... call failing in turn, until a run meets no failure, and each run proves what the
// failure left.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/api/database.h"

namespace norvex::testing {

class FailingEngine : public DatabaseEngine {
 public:
  explicit FailingEngine(DatabaseEngine& inner) : inner_(inner) {}
  // The call that throws (1 the first; 0 or less: none) and the calls made so far. Counted are
  // the opens, backups and compactions, and on a connection every statement, query, begin, commit,
  // savepoint begun or kept and keyed deletion; an undo never fails, as it is what a failure
  // needs.
  int fail_at = 0;
  int calls = 0;
  // Whether its connections offer the inner engine's savepoints and keyed deletions (SQLite's
  // shape of a day's write) or only the common statements (the Access driver's shape).
  bool savepoints = true;
  // Whether the call fail_at was reached since calls was last set to 0.
  bool failed() const { return fail_at > 0 && calls >= fail_at; }
  // What the failing call throws.
  static constexpr char kFailure[] = "injected failure";

  std::string Unavailable() override { return inner_.Unavailable(); }
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                   const std::string& password) override;
  void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
               const std::string& password) override;
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override;

  // Throws DatabaseError when this call is the one to fail.
  void Tick();

 private:
  DatabaseEngine& inner_;
};

// Runs run(n) for n = 1, 2, ... with the n-th call of engine failing, until a run meets no
// failure or limit runs went by; returns how many runs met their failure. run sets the old state
// up, makes the call and checks what it left; engine.failed() tells it which case it is in.
int SweepCallFailures(FailingEngine& engine, const std::function<void(int n)>& run,
                      int limit = 500);

}  // namespace norvex::testing
