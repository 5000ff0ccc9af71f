/*
 * Keeps one lazily opened connection whose lock-wait callbacks go to the host, and offers a probe
 * that queries both guide tables and leaves any database error to the caller.
 */
#include "guidedb/guide_connection.h"

#include <utility>

namespace norvex {

GuideConnection::GuideConnection(DatabaseEngine& engine, std::filesystem::path file,
                                 std::string password, ScreenPort& host)
    : engine_(engine), file_(std::move(file)), password_(std::move(password)), host_(host) {}

GuideConnection::~GuideConnection() = default;

DatabaseConnection& GuideConnection::Get() {
  if (!connection_) {
    connection_ = engine_.Open(file_, password_);
    // Both callbacks capture this and use host_, so the host must outlive the connection.
    connection_->SetLockWaitNotice([this] { host_.Log(kLockWaitLine); });
    connection_->SetLockWaitYield([this] { host_.Yield(); });
  }
  return *connection_;
}

void GuideConnection::Close() { connection_.reset(); }

void ReadGuideTables(DatabaseConnection& db) {
  db.Query("SELECT station_code FROM station WHERE station_code = ?", {std::u16string()});
  db.Query("SELECT event_code FROM event WHERE event_code = ?", {std::u16string()});
}

}  // namespace norvex
