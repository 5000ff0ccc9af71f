#pragma once
// A window without a screen: controls held as data. Used for unattended runs without a display:
// every message box is logged and answered with its first button.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/api/window.h"

namespace norvex {

class HeadlessWindow : public Window {
 public:
  HeadlessWindow();

  // Runs at every Yield(); it may call Close or change controls.
  void SetYieldHook(std::function<void()> hook) { yield_hook_ = std::move(hook); }

  // Window.
  void SetEvents(WindowEvents* events) override { events_ = events; }
  std::u16string Text(Control control) const override;
  void SetText(Control control, std::u16string_view text) override;
  void Repaint(Control control) override;
  void SetVisible(Control control, bool visible) override;
  bool Checked(Control control) const override;
  void SetChecked(Control control, bool checked) override;
  int ItemCount(Control list) const override;
  std::u16string Item(Control list, int index) const override;
  void AddItem(Control list, std::u16string_view text) override;
  void SetItem(Control list, int index, std::u16string_view text) override;
  void RemoveItem(Control list, int index) override;
  void Clear(Control list) override;
  void SetListIndex(Control list, int index) override;
  int ProgressMax(Control bar) const override;
  void SetProgressMax(Control bar, int max) override;
  void SetProgressValue(Control bar, int value) override;
  void SetProgressBusy(Control bar, bool busy) override;
  Rect Place(Control control) const override;
  void SetPlace(Control control, const Rect& place) override;
  LineEnds Line(Control line) const override;
  void SetLine(Control line, const LineEnds& ends) override;
  Size OuterSize() const override { return outer_; }
  Size InnerSize() const override;
  void MoveTo(int left, int top) override;
  void SetTimer(bool enabled, int interval_ms) override;
  Answer MessageBox(std::u16string_view text, Buttons buttons) override;
  void Yield() override;
  // Nothing else is in front of a window that nobody sees.
  intptr_t ForegroundWindow() const override { return 1; }
  void Show() override;
  void Close() override;
  // Fires Timer1 at once if it is enabled (there is nothing to wait for), then returns.
  int Run() override;

 protected:
  // What the window holds of a control.
  struct ControlData {
    std::u16string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    std::vector<std::u16string> items;
    int list_index = -1;
    int progress_max = 100;
    int progress_value = 0;
    bool busy = false;
    Rect place;
    LineEnds line;
  };
  const ControlData& Data(Control control) const;
  bool timer_enabled() const { return timer_enabled_; }

 private:
  ControlData& Data(Control control) { return controls_[control]; }

  std::map<Control, ControlData> controls_;
  WindowEvents* events_ = nullptr;
  std::function<void()> yield_hook_;
  bool in_yield_hook_ = false;
  Size outer_;
  bool timer_enabled_ = false;
  int timer_interval_ = 0;
};

}  // namespace norvex
