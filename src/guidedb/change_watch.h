#pragma once
// An engine over another that notes whether anything it opened or compacted changed the file.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/database.h"

namespace norvex {

// Passes everything to engine; changed() turns true once a connection it opened has committed a
// transaction, or a compaction has put its copy in place. Connections must not outlive it.
class ChangeWatchingEngine : public DatabaseEngine {
 public:
  explicit ChangeWatchingEngine(DatabaseEngine& engine) : engine_(engine) {}

  std::string Unavailable() override { return engine_.Unavailable(); }
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  // A reader commits nothing to watch.
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const std::filesystem::path& file,
                                                   const std::string& password) override {
    return engine_.OpenReadOnly(file, password);
  }
  void Compact(const std::filesystem::path& database, const std::filesystem::path& copy,
               const std::string& password) override;
  void Backup(const std::filesystem::path& source, const std::filesystem::path& destination,
              const std::string& password) override {
    engine_.Backup(source, destination, password);
  }

  bool changed() const { return changed_; }

 private:
  DatabaseEngine& engine_;
  bool changed_ = false;
};

}  // namespace norvex
