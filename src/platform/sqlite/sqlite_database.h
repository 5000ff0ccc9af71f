#pragma once

#include "platform/database.h"

namespace norvex {

// The guide database as an SQLite 3 file. Date-times are stored as "YYYY-MM-DD HH:MM:SS".
class SqliteEngine : public DatabaseEngine {
 public:
  std::unique_ptr<DatabaseConnection> Open(const std::filesystem::path& file,
                                           const std::string& password) override;
  void Compact(const std::filesystem::path& source, const std::filesystem::path& destination,
               const std::string& password) override;
};

}  // namespace norvex
