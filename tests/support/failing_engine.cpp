/*
 * Counts the calls made through an engine and its connections, and throws at one chosen call.
 * Every wrapper runs FailingEngine::Tick before it forwards, so the failing call never reaches the
 * inner engine. All connections and keyed deletions share the counter of the engine they refer to,
 * which must outlive them. SweepCallFailures moves the failing call on by one for each run.
 */
#include "tests/support/failing_engine.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace norvex::testing {

namespace {

// Rollback has no counting override here, so undoing a transaction after the injected failure does
// not shift the count.
class FailingConnection : public ForwardingConnection {
 public:
  FailingConnection(FailingEngine& engine, std::unique_ptr<DatabaseConnection> inner)
      : ForwardingConnection(std::move(inner)), engine_(engine) {}
  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    engine_.Tick();
    return ForwardingConnection::Execute(sql, params);
  }
  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* names) override {
    engine_.Tick();
    return ForwardingConnection::Query(sql, params, names);
  }
  // One query counts as one call, however many rows it hands to each.
  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow&)>& each) override {
    engine_.Tick();
    ForwardingConnection::QueryEach(sql, params, each);
  }
  void Begin() override {
    engine_.Tick();
    ForwardingConnection::Begin();
  }
  void Commit() override {
    engine_.Tick();
    ForwardingConnection::Commit();
  }
  bool HasSavepoints() const override {
    return engine_.savepoints && ForwardingConnection::HasSavepoints();
  }
  void SavepointBegin() override {
    engine_.Tick();
    ForwardingConnection::SavepointBegin();
  }
  void SavepointKeep() override {
    engine_.Tick();
    ForwardingConnection::SavepointKeep();
  }
  std::unique_ptr<KeyedDeletion> KeyedDelete(std::string_view table, std::string_view key,
                                             std::string_view shared,
                                             const DbValue& value) override {
    // The qualified name picks the base class's general deletion instead of the inner
    // connection's, and this branch adds no count of its own.
    if (!engine_.savepoints) return DatabaseConnection::KeyedDelete(table, key, shared, value);
    engine_.Tick();
    // Starting the deletion is one call and each key another: three keys make 1 + 3 = 4 places to
    // fail.
    return std::make_unique<Deletion>(engine_,
                                      ForwardingConnection::KeyedDelete(table, key, shared, value));
  }

 private:
  class Deletion : public KeyedDeletion {
   public:
    Deletion(FailingEngine& engine, std::unique_ptr<KeyedDeletion> inner)
        : engine_(engine), inner_(std::move(inner)) {}
    void Delete(const DbValue& key) override {
      engine_.Tick();
      inner_->Delete(key);
    }

   private:
    FailingEngine& engine_;
    std::unique_ptr<KeyedDeletion> inner_;
  };

  FailingEngine& engine_;
};

}  // namespace

std::unique_ptr<DatabaseConnection> FailingEngine::Open(const std::filesystem::path& file,
                                                        const std::string& password) {
  Tick();
  return std::make_unique<FailingConnection>(*this, inner_.Open(file, password));
}

std::unique_ptr<DatabaseConnection> FailingEngine::OpenReadOnly(const std::filesystem::path& file,
                                                                const std::string& password) {
  Tick();
  return std::make_unique<FailingConnection>(*this, inner_.OpenReadOnly(file, password));
}

void FailingEngine::Compact(const std::filesystem::path& database,
                            const std::filesystem::path& copy, const std::string& password) {
  Tick();
  inner_.Compact(database, copy, password);
}

void FailingEngine::Backup(const std::filesystem::path& source,
                           const std::filesystem::path& destination, const std::string& password) {
  Tick();
  inner_.Backup(source, destination, password);
}

void FailingEngine::Tick() {
  // Equality makes exactly one call fail: with fail_at 3, calls 1 and 2 pass, 3 throws and 4
  // passes again, so cleanup can go on. With fail_at 0 nothing matches, as the first call already
  // counts 1.
  if (++calls == fail_at) throw DatabaseError(kFailure);
}

// If run makes four calls, n = 1 to 4 each meet the failure; n = 5 finds only four calls, failed()
// is false and the result is 4.
int SweepCallFailures(FailingEngine& engine, const std::function<void(int n)>& run, int limit) {
  int failures = 0;
  for (int n = 1; n <= limit; ++n) {
    SCOPED_TRACE("failure at call " + std::to_string(n));
    engine.fail_at = n;
    // Reset for each run, because failed() compares this count with fail_at.
    engine.calls = 0;
    run(n);
    if (!engine.failed()) {
      // Disarms the engine, so that the test can go on using it after the sweep.
      engine.fail_at = 0;
      return failures;
    }
    ++failures;
  }
  // No run got through without a failure, so the sweep is incomplete and the test must not pass.
  ADD_FAILURE() << "every one of " << limit << " runs met its failure";
  engine.fail_at = 0;
  return failures;
}

}  // namespace norvex::testing
