#include "guidedb/change_watch.h"

#include <utility>

namespace norvex {

namespace {

class WatchedConnection : public DatabaseConnection {
 public:
  WatchedConnection(std::unique_ptr<DatabaseConnection> inner, bool& changed)
      : inner_(std::move(inner)), changed_(changed) {}

  ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
    return inner_->Execute(sql, params);
  }
  std::string RefusalReason() const override { return inner_->RefusalReason(); }
  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* column_names) override {
    return inner_->Query(sql, params, column_names);
  }
  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow& row)>& each) override {
    inner_->QueryEach(sql, params, each);
  }
  void SetLockWaitNotice(std::function<void()> notice) override {
    inner_->SetLockWaitNotice(std::move(notice));
  }
  void SetLockWaitYield(std::function<void()> yield) override {
    inner_->SetLockWaitYield(std::move(yield));
  }
  void Begin() override { inner_->Begin(); }
  void Commit() override {
    inner_->Commit();
    changed_ = true;
  }
  void Rollback() override { inner_->Rollback(); }
  bool HasSavepoints() const override { return inner_->HasSavepoints(); }
  void SavepointBegin() override { inner_->SavepointBegin(); }
  void SavepointKeep() override { inner_->SavepointKeep(); }
  void SavepointUndo() override { inner_->SavepointUndo(); }
  std::unique_ptr<KeyedDeletion> KeyedDelete(std::string_view table, std::string_view key_column,
                                             std::string_view shared_column,
                                             const DbValue& shared_value) override {
    return inner_->KeyedDelete(table, key_column, shared_column, shared_value);
  }

 private:
  std::unique_ptr<DatabaseConnection> inner_;
  bool& changed_;
};

}  // namespace

std::unique_ptr<DatabaseConnection> ChangeWatchingEngine::Open(const std::filesystem::path& file,
                                                               const std::string& password) {
  return std::make_unique<WatchedConnection>(engine_.Open(file, password), changed_);
}

void ChangeWatchingEngine::Compact(const std::filesystem::path& database,
                                   const std::filesystem::path& copy, const std::string& password) {
  engine_.Compact(database, copy, password);
  changed_ = true;
}

}  // namespace norvex
