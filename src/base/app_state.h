#pragma once
// The state of the process that the main window object owns, as plain fields.

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"

namespace norvex {

inline constexpr char16_t kCaptionIdle[] = u"一括 D/L";
inline constexpr char16_t kCaptionRunning[] = u"キャンセル";

// Fields of the running batch that the parser and the database writer read.
struct BatchFields {
  std::u16string today;                // "yyyy/mm/dd", set when a batch starts
  std::u16string purge_cutoff;         // "yyyy/mm/dd", two days before today
  std::u16string target_date;          // "yyyy/mm/dd" of the day being imported
  std::u16string broadcast_day_start;  // target date + " 05:00"
  std::u16string previous_end;         // carried-over end of the station being parsed
  std::u16string cell_id_prefix = u"cell-";
};

struct AppState {
  Settings settings;
  BatchFields batch;
  std::vector<unsigned char> page;  // the loaded chart page, positions 0 to N-1
  int16_t conversion_counter = 0;
  intptr_t own_window = 0;
  intptr_t browser_window = 0;
};

}  // namespace norvex
