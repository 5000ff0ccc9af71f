#pragma once
// Clean-up of a station's entry rows by the settings' rules, and title wrapping.

#include <cstdint>

#include "base/screen_port.h"
#include "base/settings.h"
#include "entries/entry_list.h"
#include "platform/api/charset.h"

namespace norvex {

// Runs the chg/top replacements, the CMB merges and the cmb merges over the entry rows, then
// logs the summary line with conversion_counter.
void PostProcessEntries(ScreenPort& host, EntryList& entries, const Settings& settings,
                        int16_t conversion_counter);

// Moves the tail of a title longer than 126 bytes of code page 932 into the summary of entry
// row row_index.
void WrapTitle(ScreenPort& host, EntryList& entries, const Charset& charset,
               const Settings& settings, int16_t row_index);

}  // namespace norvex
