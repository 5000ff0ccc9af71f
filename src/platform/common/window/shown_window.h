#pragma once
// The part of the windows that a person sees (Qt, Win32) that is the same in both: the bars,
// places, lines and list items are kept as the core set them (ControlState), read back from
// there, and a change is handed to the window to draw.

#include <string>

#include "platform/api/window.h"
#include "platform/form1/control_state.h"

namespace norvex {

class ShownWindow : public Window {
 public:
  int ItemCount(Control list) const override;
  std::u16string Item(Control list, int index) const override;
  int ProgressMax(Control bar) const override { return state_.Bar(bar).max; }
  void SetProgressMax(Control bar, int max) override;
  int ProgressValue(Control bar) const { return state_.Bar(bar).value; }
  void SetProgressValue(Control bar, int value) override;
  bool ProgressBusy(Control bar) const { return state_.Bar(bar).busy; }
  void SetProgressBusy(Control bar, bool busy) override;
  Rect Place(Control control) const override { return state_.Place(control); }
  void SetPlace(Control control, const Rect& place) override;
  LineEnds Line(Control line) const override { return state_.Line(line); }
  void SetLine(Control line, const LineEnds& ends) override;

 protected:
  // What the window draws from; it adds its controls while it builds itself.
  ControlState& state() { return state_; }
  const ControlState& state() const { return state_; }

  // Called after a change of a control the state holds.
  virtual void DrawBar(Control bar) = 0;
  virtual void DrawPlace(Control control, const Rect& place) = 0;
  virtual void DrawLine(Control line, const LineEnds& ends) = 0;

 private:
  ControlState state_;
};

}  // namespace norvex
