#pragma once
// End-time estimation from the height of a programme cell (etime=1).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_state.h"
#include "parse/page_search.h"

namespace norvex {

// The end estimated from the cell's height ("yyyy/mm/dd hh:mm"), or empty after logging why no
// estimate could be made. rows_before is the number of entry rows the station has before this
// cell's row.
std::u16string EstimateEndFromHeight(const PageContext& ctx, int32_t cell_id_position,
                                     std::u16string_view start_text, int rows_before,
                                     std::u16string_view broadcast_day_start);

// Applies the gap rule to end_text (the next cell's start) and runs the consistency check with
// the previous day's end. e1date may be empty (no estimate): the end then stays.
void SettleEndTime(const PageContext& ctx, const BatchFields& batch, std::u16string_view e1date,
                   std::u16string_view start_text, std::u16string& end_text,
                   std::u16string_view title, int32_t summary_position, int rows_before);

}  // namespace norvex
