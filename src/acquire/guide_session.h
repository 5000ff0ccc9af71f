#pragma once
// The guide database as the running batch holds it across its yields.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/screen_port.h"
#include "guidedb/dry_run.h"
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
  // From now on a station's day keeps only the programmes that start in its broadcast day
  // (LeaveOutEarlierDays), so that each is stored once, from the page of its own day, whatever
  // order the days come in. For a guide keyed by station and start, whose days must not
  // depend on which page came first.
  void KeepProgrammesToTheirDays() { own_days_only_ = true; }
  // Writes the pending stations in one transaction and counts those written. On a failure the
  // stations written before the failing one are counted, and the failure goes on.
  void WritePending();
  // Counts a station's day that was not written: cut short by a cancel, or found wanting.
  void CountNotWritten(const StoreResult& result, bool column_found);

  // While a batch holds the database: writes its pending stations and closes the connection.
  // Throws what the writing throws. Does nothing while the stations are being written (from a
  // yield of a lock wait): the connection is in use.
  void Settle();
  // The pending stations are being written.
  bool writing() const { return writing_; }

  // From the next Begin on nothing is written: the database is opened read-only, each station's
  // day is compared with the rows stored now, and the lines of what writing it would change go
  // to report; the counts are those that writing it would give.
  void SetDryRun(std::function<void(std::u16string_view line)> report);
  bool dry_run() const { return static_cast<bool>(report_); }
  // The totals of the last dry batch.
  const DryRunTotals& dry_run_totals() const { return dry_run_.totals(); }
  // Opens the database now rather than at the first write. Throws DatabaseError.
  void Connect();

 private:
  // The dry run's WritePending: reports what writing days would change.
  void CompareWithStored(std::vector<StationDay>& days);
  // running: the batch still ran when the station was done.
  void Count(const StoreResult& result, bool column_found, bool running);

  // What a dry run's connection is opened through; outlives it.
  std::optional<ReadOnlyEngine> read_only_;
  std::optional<GuideConnection> guide_;
  ScreenPort* screen_ = nullptr;
  BatchSummary* summary_ = nullptr;
  std::vector<StationDay> pending_;
  bool writing_ = false;
  bool own_days_only_ = false;
  std::function<void(std::u16string_view line)> report_;
  DryRun dry_run_;
};

}  // namespace norvex
