#pragma once
// The log, the batch-running state and the entry rows' view over the main window, for the
// program's own code (shell and batch driver) and for what the batch hands the window to.

#include <string_view>

#include "base/app_state.h"
#include "base/batch_host.h"
#include "entries/entry_list.h"
#include "guidedb/maintenance.h"
#include "platform/api/window.h"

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

// The batch's narrow view of the main window.
class WindowHost : public BatchHost {
 public:
  explicit WindowHost(Window& window) : window_(window) {}

  void Yield() override { window_.Yield(); }
  void Log(std::u16string_view line) override { norvex::Log(window_, line); }
  void LogAndSelect(std::u16string_view line) override { norvex::LogAndSelect(window_, line); }
  bool BatchRunning() const override { return norvex::BatchRunning(window_); }
  void ShowStatus(std::u16string_view text) override { window_.SetText(Control::Text1, text); }
  void ShowPageProgress(int position) override {
    window_.SetProgressValue(Control::ProgressBar1, position);
  }
  void ShowStoring(bool storing) override {
    window_.SetProgressBusy(Control::ProgressBar1, storing);
    if (storing) {
      window_.SetProgressValue(Control::ProgressBar1, window_.ProgressMax(Control::ProgressBar1));
    }
  }

 private:
  Window& window_;
};

// The database menu's view of the main window.
class WindowMaintenanceHost : public MaintenanceHost {
 public:
  explicit WindowMaintenanceHost(Window& window) : window_(window) {}

  bool Confirm(std::u16string_view text) override {
    return window_.MessageBox(text, Buttons::kOkCancel) == Answer::kOk;
  }
  void Tell(std::u16string_view text) override { window_.MessageBox(text, Buttons::kOk); }
  void LogAndSelect(std::u16string_view line) override { norvex::LogAndSelect(window_, line); }
  std::u16string StationChoice() const override { return window_.Text(Control::Combo1); }

 private:
  Window& window_;
};

// List2 as a view of the entry rows: each new row appended and selected, replaced rows updated,
// removed rows removed.
class List2View : public EntryListView {
 public:
  explicit List2View(Window& window) : window_(window) {}

  void Appended(std::u16string_view row) override {
    window_.AddItem(Control::List2, row);
    window_.SetListIndex(Control::List2, window_.ItemCount(Control::List2) - 1);
  }
  void Replaced(size_t index, std::u16string_view row) override {
    window_.SetItem(Control::List2, static_cast<int>(index), row);
  }
  void Removed(size_t index) override {
    window_.RemoveItem(Control::List2, static_cast<int>(index));
  }
  void Cleared() override { window_.Clear(Control::List2); }

 private:
  Window& window_;
};

}  // namespace norvex
