#pragma once
// The batch import: every day of the range, every station of the list.

#include <string>

#include "base/app_state.h"
#include "base/datetime.h"
#include "platform/platform.h"

namespace norvex {

// The chart page address of the day: site + "/m/chart.action?id=-1&head=" + yyyymmdd0500 + ...
std::string ChartPageAddress(const std::string& site, const DateTime& target_date);

// Runs one batch; returns when it has ended for whatever reason.
void RunBatch(AppState& state, const Platform& platform);

}  // namespace norvex
