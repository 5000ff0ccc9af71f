#pragma once
// A stand-in for Jet's lock limit, which no engine here has: Jet holds at most MaxLocksPerFile
// locks (9,500 by default) in one transaction and fails the statement that needs more (error
// 3052). Its connections count the rows each transaction changes, refuse a statement that would
// take a transaction past the limit, and answer the bound the Access connection answers, with
// Access's shape: no savepoints, the plain keyed deletions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/api/database.h"

namespace norvex::testing {

class JetLockLimit : public DatabaseEngine {
 public:
  // row_bound: what the connections answer as TransactionRowBound (0: none, the path an engine
  // without the limit takes). max_rows: the rows a transaction may change before a statement is
  // refused as Jet refuses it.
  JetLockLimit(DatabaseEngine& inner, size_t row_bound, size_t max_rows)
      : inner_(inner), row_bound_(row_bound), max_rows_(max_rows) {}

  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override {
    return std::make_unique<Connection>(*this, inner_.Open(file, password));
  }
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                   const std::string& password) override {
    return std::make_unique<Connection>(*this, inner_.OpenReadOnly(file, password));
  }
  void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
               const std::string& password) override {
    inner_.Compact(database, copy, password);
  }

  // The rows that each transaction changed, in the order they ended (committed or rolled back);
  // a statement outside a transaction is a transaction of its own.
  const std::vector<size_t>& transactions() const { return transactions_; }
  size_t most_rows() const {
    return transactions_.empty() ? 0
                                 : *std::max_element(transactions_.begin(), transactions_.end());
  }
  // The statement (1 for the first Execute of any connection) that fails as a lost network
  // would fail it, before it changes anything; 0 for none.
  void FailStatement(size_t number) { fail_at_ = number; }

 private:
  class Connection : public ForwardingConnection {
   public:
    Connection(JetLockLimit& owner, std::unique_ptr<DatabaseConnection> inner)
        : ForwardingConnection(std::move(inner)), owner_(owner) {}

    ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
      if (++owner_.statements_ == owner_.fail_at_) {
        throw DatabaseError("stand-in failure of statement " + std::to_string(owner_.fail_at_));
      }
      const size_t rows = RowsOf(sql, params);
      if (owner_.max_rows_ > 0 && open_rows_ + rows > owner_.max_rows_) {
        throw DatabaseError(
            "File sharing lock count exceeded. Increase MaxLocksPerFile registry entry. (3052) "
            "[HY000]");
      }
      const ExecResult result = ForwardingConnection::Execute(sql, params);
      if (result == ExecResult::kDone) open_rows_ += rows;
      if (!in_transaction_) End();
      return result;
    }
    void Begin() override {
      ForwardingConnection::Begin();
      in_transaction_ = true;
      open_rows_ = 0;
    }
    void Commit() override {
      ForwardingConnection::Commit();
      if (in_transaction_) End();
    }
    void Rollback() override {
      ForwardingConnection::Rollback();
      if (in_transaction_) End();
    }
    bool HasSavepoints() const override { return false; }
    std::unique_ptr<KeyedDeletion> KeyedDelete(std::string_view table, std::string_view key_column,
                                               std::string_view shared_column,
                                               const DbValue& shared_value) override {
      return DatabaseConnection::KeyedDelete(table, key_column, shared_column, shared_value);
    }
    size_t TransactionRowBound() const override { return owner_.row_bound_; }

   private:
    // The rows the statement would change: one for an INSERT, what its WHERE selects for a
    // DELETE, counted in the same transaction.
    size_t RowsOf(std::string_view sql, const std::vector<DbValue>& params) {
      constexpr std::string_view kDelete = "DELETE FROM ";
      if (sql.starts_with("INSERT ")) return 1;
      if (!sql.starts_with(kDelete)) {
        ADD_FAILURE() << "the lock stand-in cannot count the rows of: " << sql;
        return 0;
      }
      const std::string count = "SELECT COUNT(*) FROM " + std::string(sql.substr(kDelete.size()));
      const std::vector<DbRow> rows = ForwardingConnection::Query(count, params, nullptr);
      const auto* n = rows.empty() || rows[0].empty() ? nullptr : std::get_if<int64_t>(&rows[0][0]);
      if (n == nullptr) ADD_FAILURE() << "no count for: " << sql;
      return n == nullptr ? 0 : static_cast<size_t>(*n);
    }
    void End() {
      owner_.transactions_.push_back(open_rows_);
      open_rows_ = 0;
      in_transaction_ = false;
    }

    JetLockLimit& owner_;
    bool in_transaction_ = false;
    size_t open_rows_ = 0;
  };

  DatabaseEngine& inner_;
  size_t row_bound_;
  size_t max_rows_;
  std::vector<size_t> transactions_;
  size_t statements_ = 0;
  size_t fail_at_ = 0;
};

}  // namespace norvex::testing
