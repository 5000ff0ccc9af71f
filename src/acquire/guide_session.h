#pragma once
// The guide database as the running batch holds it across its yields.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/screen_port.h"
#include "guidedb/guide_connection.h"
#include "guidedb/store_station.h"
#include "platform/api/database.h"

namespace norvex {

// The one connection a batch writes through and the stations of the day it has parsed but not
// yet written, with the counting of every station's day. The main window object owns it, so
// that a maintenance command or the exit can settle it first: it then finds every station the
// batch has parsed written, and the file closed.
class GuideSession {
 public:
  GuideSession() = default;
  GuideSession(const GuideSession&) = delete;
  GuideSession& operator=(const GuideSession&) = delete;

  // A batch takes hold of the database; what it does is counted into summary.
  void Begin(DatabaseEngine& engine, std::filesystem::path file, std::string password,
             ScreenPort& screen, BatchSummary& summary);
  // The batch has ended: the connection is closed and the session holds nothing.
  void End();

  // A station's day, to be written with the day's other stations.
  void Add(StationDay day);
  // Writes the pending stations in one transaction and counts those written. On a failure the
  // stations written before the failing one are counted, and the failure goes on.
  void WritePending();
  // Counts a station's day that was not written: cut short by a cancel, or found wanting.
  void CountNotWritten(const StoreResult& result, bool column_found);

  // While a batch holds the database: writes its pending stations and closes the connection.
  // Throws what the writing throws.
  void Settle();

 private:
  // running: the batch still ran when the station was done.
  void Count(const StoreResult& result, bool column_found, bool running);

  std::optional<GuideConnection> guide_;
  ScreenPort* screen_ = nullptr;
  BatchSummary* summary_ = nullptr;
  std::vector<StationDay> pending_;
};

}  // namespace norvex
