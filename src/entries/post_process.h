#pragma once
// Clean-up of a station's entry rows by the settings' rules, and title wrapping.

#include <cstdint>

#include "base/settings.h"
#include "platform/charset.h"
#include "platform/window.h"

namespace norvex {

// Runs the chg/top replacements, the CMB merges and the cmb merges over the rows of List2, then
// logs the summary line with conversion_counter.
void PostProcessEntries(Window& window, const Settings& settings, int16_t conversion_counter);

// Moves the tail of a title longer than 126 bytes of code page 932 into the summary of row
// row_index of List2.
void WrapTitle(Window& window, const Charset& charset, const Settings& settings, int16_t row_index);

}  // namespace norvex
