#pragma once
// Tells whether a batch changed the guide database, without the batch having to say so.

#include <memory>

#include "platform/database.h"

namespace norvex {

// Hands an engine's connections through and counts the changes they make: each committed
// transaction, and each statement run outside one. Only the count is added.
class GuideChangeWatch : public DatabaseEngine {
 public:
  explicit GuideChangeWatch(DatabaseEngine& inner) : inner_(inner) {}

  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  void Compact(const std::filesystem::path& source, const std::filesystem::path& destination,
               const std::string& password) override {
    inner_.Compact(source, destination, password);
  }

  int changes() const { return changes_; }

 private:
  DatabaseEngine& inner_;
  int changes_ = 0;
};

}  // namespace norvex
