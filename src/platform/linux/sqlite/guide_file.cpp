#include "platform/linux/sqlite/guide_file.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

#include "platform/api/database.h"

namespace norvex {

void CreateDatabaseFile(const std::filesystem::path& file, const std::string& schema_sql) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    throw DatabaseError("the guide database exists already: " + file.string());
  }
  // Made under a temporary name and renamed when whole, so that a failure leaves no file that
  // would later be taken for a guide database.
  std::filesystem::path made = file;
  made += ".new";
  std::filesystem::remove(made, ec);
  sqlite3* db = nullptr;
  std::string failure;
  if (sqlite3_open_v2(made.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    failure = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  } else {
    char* error = nullptr;
    if (sqlite3_exec(db, schema_sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      failure = error != nullptr ? error : "the tables cannot be made";
      sqlite3_free(error);
    }
  }
  if (sqlite3_close(db) != SQLITE_OK && failure.empty()) failure = "the file cannot be closed";
  if (failure.empty()) {
    std::filesystem::rename(made, file, ec);
    if (ec) failure = ec.message();
  }
  if (!failure.empty()) {
    std::filesystem::remove(made, ec);
    throw DatabaseError("cannot create the guide database " + file.string() + ": " + failure);
  }
}

}  // namespace norvex
