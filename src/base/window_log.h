#pragma once
// The log (the lines of List1) and the batch-running state, as every subsystem uses them.

#include <string_view>

#include "base/app_state.h"
#include "platform/window.h"

namespace norvex {

inline void Log(Window& window, std::u16string_view line) { window.AddItem(Control::List1, line); }

// Logs the line and selects it, so that the log scrolls to it.
inline void LogAndSelect(Window& window, std::u16string_view line) {
  window.AddItem(Control::List1, line);
  window.SetListIndex(Control::List1, window.ItemCount(Control::List1) - 1);
}

// The caption of Command1 is the only record of a running batch.
inline bool BatchRunning(const Window& window) {
  return window.Text(Control::Command1) == kCaptionRunning;
}

}  // namespace norvex
