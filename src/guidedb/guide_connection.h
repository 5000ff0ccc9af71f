#pragma once
// The one connection a batch keeps to the guide database.

#include <filesystem>
#include <memory>
#include <string>

#include "base/screen_port.h"
#include "platform/api/database.h"

namespace norvex {

// Logged once per wait for another program's lock that passes a second, whatever the lock.
inline constexpr char16_t kLockWaitLine[] =
    u"D/B が他のプログラムに使われているので、空くまで待っています";

// Reads the guide tables station and event once, with keyed reads that find nothing: they need
// the tables, not their rows. Throws DatabaseError when the file is no guide database.
void ReadGuideTables(DatabaseConnection& db);

// Opens the guide database when first needed and keeps it open, so that the engine's page cache
// serves every day of a batch; closed on request (a maintenance command that needs the file to
// itself) and at destruction, and opened again by the next Get.
class GuideConnection {
 public:
  GuideConnection(DatabaseEngine& engine, std::filesystem::path file, std::string password,
                  ScreenPort& host);
  ~GuideConnection();
  GuideConnection(const GuideConnection&) = delete;
  GuideConnection& operator=(const GuideConnection&) = delete;

  // The open connection. A wait for another program's lock that passes a second is logged once,
  // and the host yields while it waits. Throws DatabaseError.
  DatabaseConnection& Get();
  void Close();

 private:
  DatabaseEngine& engine_;
  std::filesystem::path file_;
  std::string password_;
  ScreenPort& host_;
  std::unique_ptr<DatabaseConnection> connection_;
};

}  // namespace norvex
