#pragma once
// The batch import: every day of the range, every station of the list.

#include <string>

#include "base/app_state.h"
#include "base/datetime.h"
#include "entries/entry_list.h"
#include "platform/api/platform.h"

namespace norvex {

// The chart page address of the day: site + "/m/chart.action?id=-1&head=" + yyyymmdd0500 + ...
std::string ChartPageAddress(const std::string& site, const DateTime& target_date);

// The log line that counts what the batch did.
std::u16string BatchSummaryLine(const BatchSummary& summary);

// Runs one batch; returns when it has ended for whatever reason. state.summary counts what it
// did, also when it ends early or throws.
void RunBatch(AppState& state, const Platform& platform);

// RunBatch with the entry rows held in entries, which a caller may watch or fill; they are
// emptied after each station. At debug level 4 List2 shows them while the batch runs, unless
// entries already has a view.
void RunBatchWithEntries(AppState& state, const Platform& platform, EntryList& entries);

}  // namespace norvex
