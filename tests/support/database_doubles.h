#pragma once
// Guide-database engines for tests that must not reach a real database.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/api/database.h"

namespace norvex::testing {

// Refuses to open or compact anything, as an engine would whose database is missing.
class NoDatabase : public DatabaseEngine {
 public:
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path&,
                                           const std::string&) override {
    throw DatabaseError("no guide database in this test");
  }
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path&,
                                                   const std::string&) override {
    throw DatabaseError("no guide database in this test");
  }
  void Compact(const std::filesystem::path&, const std::filesystem::path&,
               const std::string&) override {
    throw DatabaseError("no guide database in this test");
  }
};

// Opens a guide database that holds nothing: every query finds no row and every statement takes
// effect. For tests of what runs beside the database, not of what it holds.
class BlankDatabase : public NoDatabase {
 public:
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path&,
                                           const std::string&) override {
    return std::make_unique<Connection>();
  }
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path&,
                                                   const std::string&) override {
    return std::make_unique<Connection>();
  }

 private:
  class Connection : public DatabaseConnection {
   public:
    ExecResult Execute(std::string_view, const std::vector<DbValue>&) override {
      return ExecResult::kDone;
    }
    std::vector<DbRow> Query(std::string_view, const std::vector<DbValue>&,
                             std::vector<std::string>*) override {
      return {};
    }
    void Begin() override {}
    void Commit() override {}
    void Rollback() override {}
  };
};

// Backs up by copying the file, so that a rotation can be followed on plain contents and
// names; opens nothing.
class CopyingEngine : public NoDatabase {
 public:
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override {
    passwords.push_back(password);
    if (!failure.empty()) throw DatabaseError(failure);
    std::error_code ec;
    if (!std::filesystem::copy_file(source, destination,
                                    std::filesystem::copy_options::overwrite_existing, ec)) {
      throw DatabaseError(ec.message());
    }
    if (auto hook = std::exchange(after_copy, nullptr)) hook();
  }
  // The password of every backup asked for, in order.
  std::vector<std::string> passwords;
  // Thrown by Backup when not empty.
  std::string failure;
  // Runs once, after the next copy is made and before the rotation goes on.
  std::function<void()> after_copy;
};

}  // namespace norvex::testing
