#include "platform/sqlite/sqlite_database.h"

// Placeholder until the SQLite engine lands.
namespace norvex {
std::unique_ptr<DatabaseConnection> SqliteEngine::Open(const std::filesystem::path& file,
                                                       const std::string&) {
  throw DatabaseError("not built yet: " + file.string());
}
void SqliteEngine::Compact(const std::filesystem::path&, const std::filesystem::path&,
                           const std::string&) {}
}  // namespace norvex
