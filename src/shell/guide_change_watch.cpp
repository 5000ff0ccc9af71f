/*
 * Wraps each connection the engine opens so that successful writes add to one shared count. Calls
 * pass through to the inner connection; a transaction flag decides whether a statement counts by
 * itself or with its commit.
 */
#include "shell/guide_change_watch.h"

#include <utility>

namespace norvex {

namespace {

class WatchedConnection : public DatabaseConnection {
 public:
  WatchedConnection(std::unique_ptr<DatabaseConnection> inner, int& changes)
      : inner_(std::move(inner)), changes_(changes) {}

  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    const ExecResult result = inner_->Execute(sql, params);
    // Inside a transaction nothing is counted yet: three statements and a commit add 1, not 4.
    if (!in_transaction_ && result == ExecResult::kDone) ++changes_;
    return result;
  }
  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    return inner_->Query(sql, params, column_names);
  }
  void Begin() override {
    inner_->Begin();
    in_transaction_ = true;
  }
  void Commit() override {
    inner_->Commit();
    in_transaction_ = false;
    // Reached only if the inner commit did not throw.
    ++changes_;
  }
  void Rollback() override {
    in_transaction_ = false;
    inner_->Rollback();
  }

 private:
  std::unique_ptr<DatabaseConnection> inner_;
  // Refers to the watch's own counter, so the watch must outlive its connections.
  int& changes_;
  bool in_transaction_ = false;
};

}  // namespace

std::unique_ptr<DatabaseConnection> GuideChangeWatch::Open(const std::filesystem::path& file,
                                                           const std::string& password) {
  return std::make_unique<WatchedConnection>(inner_.Open(file, password), changes_);
}

}  // namespace norvex
