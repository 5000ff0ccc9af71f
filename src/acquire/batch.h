#pragma once
// The batch import: every day of the range, every station of the list.

#include <optional>
#include <string>

#include "acquire/guide_session.h"
#include "base/app_state.h"
#include "base/datetime.h"
#include "base/screen_port.h"
#include "entries/entry_list.h"
#include "platform/api/charset.h"
#include "platform/api/clock.h"
#include "platform/api/database.h"
#include "platform/api/desktop.h"
#include "platform/api/downloader.h"

namespace norvex {

// The file in the working folder that a day's page is downloaded into.
inline constexpr char kDownloadFile[] = "stp1.tmp";

// How long a whole run may take: its downloads, their retries and the waits between them. A
// site that answers slowly, or not at all, ends the run at this bound, never later than one
// transfer's own limit past it.
inline constexpr int64_t kRunTimeLimitSeconds = 30 * 60;

// The bound of a run that is made of several batches (the grabber runs one per day).
struct RunTimeBound {
  int64_t deadline = 0;  // Unix seconds; 0 until the run's first batch starts
  bool told = false;     // the bound has been said in the log
};

// What a batch works with: the screen, the session that holds the guide database for it, and
// the services it reaches the outside through.
struct BatchServices {
  ScreenPort& screen;
  GuideSession& guide;
  Downloader& downloader;
  DatabaseEngine& database;
  const Charset& charset;
  const Clock& clock;
  // Processes, windows and keystrokes for the browser-driven fetch; nullptr without a display.
  Desktop* desktop = nullptr;
  // Where the entry rows are shown at debug level 4; nullptr for nowhere.
  EntryListView* entry_rows = nullptr;
  // The bound shared with the other batches of the run; nullptr when the batch is a run alone.
  RunTimeBound* run_bound = nullptr;
};

// The broadcast days of a batch, as offsets from the guide's today: first to last, ascending.
struct DayRange {
  int first = 0;
  int last = 0;

  int count() const { return last - first + 1; }
  friend bool operator==(const DayRange&, const DayRange&) = default;
};

// The chart page address of the day: site + "/m/chart.action?id=-1&head=" + yyyymmdd0500 + ...
std::string ChartPageAddress(const std::string& site, const DateTime& target_date);

// The log line that counts what the batch did.
std::u16string BatchSummaryLine(const BatchSummary& summary);

// Runs one batch over days; returns when it has ended for whatever reason. state.summary counts
// what it did from its start, also when it ends early or throws. Without days the batch starts
// (its counts and dates set anew) and ends at once, having fetched nothing.
void RunBatch(AppState& state, const BatchServices& services, std::optional<DayRange> days);

// RunBatch with the entry rows held in entries, which a caller may watch or fill; they are
// emptied after each station. At debug level 4 services.entry_rows shows them while the batch
// runs, unless entries already has a view.
void RunBatchWithEntries(AppState& state, const BatchServices& services,
                         std::optional<DayRange> days, EntryList& entries);

}  // namespace norvex
