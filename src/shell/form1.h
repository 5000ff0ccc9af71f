#pragma once
// The main window object: owns the state of the process and handles the window's events.

#include "base/app_state.h"
#include "platform/platform.h"

namespace norvex {

class Form1 : public WindowEvents {
 public:
  explicit Form1(const Platform& platform);

  // The start-up sequence.
  void Load();

  // WindowEvents.
  void Click(Control control) override;
  void TimerFired() override;
  void Resized() override;
  void QueryUnload() override;

  void Command1_Click();

  AppState& state() { return state_; }
  const Platform& platform() const { return platform_; }

 private:
  const Platform platform_;
  AppState state_;
};

}  // namespace norvex
