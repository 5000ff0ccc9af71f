#include "acquire/guide_session.h"

#include <cstdint>
#include <utility>

#include "base/text.h"

namespace norvex {

void GuideSession::Begin(DatabaseEngine& engine, std::filesystem::path file, std::string password,
                         ScreenPort& screen, BatchSummary& summary) {
  guide_.reset();
  read_only_.reset();
  // A file or folder the user may only read serves a run that only reads.
  DatabaseEngine& opener = dry_run() ? read_only_.emplace(engine) : engine;
  guide_.emplace(opener, std::move(file), std::move(password), screen);
  screen_ = &screen;
  summary_ = &summary;
  pending_.clear();
  dry_run_ = DryRun{};
}

void GuideSession::End() {
  guide_.reset();
  read_only_.reset();
  pending_.clear();
  screen_ = nullptr;
  summary_ = nullptr;
}

void GuideSession::Add(StationDay day) {
  if (own_days_only_) LeaveOutEarlierDays(day);
  pending_.push_back(std::move(day));
}

void GuideSession::WritePending() {
  if (pending_.empty()) return;
  // The queue is emptied before writing starts, so a day added during a yield waits for the next
  // call, and a failed set is not queued again.
  std::vector<StationDay> days = std::move(pending_);
  pending_.clear();
  screen_->ShowStoring(true);
  auto count_written = [&] {
    for (const StationDay& day : days) {
      if (day.result.refusal) screen_->Log(RefusedDayLine(day));
      // Days with neither flag set were not reached before a failure and stay uncounted. Running
      // is passed as true because a day with an outcome was not cut short by a cancel.
      if (day.result.written || day.result.refusal) Count(day.result, day.column_found, true);
    }
  };
  // A lock wait's yield may come meanwhile: the connection stays in use until the end.
  writing_ = true;
  try {
    if (dry_run()) {
      CompareWithStored(days);
    } else {
      WriteStationDays(guide_->Get(), days);
    }
  } catch (...) {
    // Cleared before the failure goes on, or Settle would do nothing from then on.
    writing_ = false;
    count_written();
    throw;
  }
  writing_ = false;
  count_written();
  screen_->ShowStoring(false);
}

void GuideSession::CompareWithStored(std::vector<StationDay>& days) {
  DatabaseConnection& db = guide_->Get();
  for (StationDay& day : days) {
    if (day.purge_before) {
      if (const int64_t purged = dry_run_.CountPurge(db, *day.purge_before); purged > 0) {
        report_(u"試行 " + FormatDate(*day.purge_before) + u" より前の番組 " + Decimal(purged) +
                u" 件を削除");
      }
    }
    for (const std::u16string& line : DayReportLines(dry_run_.Compare(db, day))) report_(line);
  }
}

void GuideSession::SetDryRun(std::function<void(std::u16string_view line)> report) {
  report_ = std::move(report);
}

void GuideSession::Connect() {
  if (guide_) guide_->Get();
}

void GuideSession::CountNotWritten(const StoreResult& result, bool column_found) {
  Count(result, column_found, screen_->BatchRunning());
}

void GuideSession::Settle() {
  // Without a batch there is no connection to close.
  if (!guide_ || writing_) return;
  WritePending();
  guide_->Close();
}

void GuideSession::Count(const StoreResult& result, bool column_found, bool running) {
  BatchSummary& summary = *summary_;
  summary.programmes_stored += result.rows_stored;
  summary.rows_left_out += result.rows_left_out();
  if (result.written) summary.guide_written = true;
  // The order decides: stored rows win over a refusal, and a refusal over a cancel. A finished day
  // with no rows counts as lacking its column or, if that was found, its rows.
  if (result.rows_stored > 0) {
    ++summary.station_days_stored;
  } else if (result.refusal) {
    ++summary.station_days_refused;
  } else if (!running) {
    // Cut short by a cancel: the station's day was neither found wanting nor stored.
  } else if (!column_found) {
    ++summary.station_days_without_column;
  } else {
    ++summary.station_days_without_rows;
  }
}

}  // namespace norvex
