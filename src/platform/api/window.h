#pragma once
// The main window as the core sees it: controls by name, message boxes, the message loop.
// Implementations: the Qt Widgets window (linux/qt/), the Win32 window (windows/) and the
// headless window (common/headless/).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/api/form1_controls.h"

namespace norvex {

// Controls and menu items keep their window-designer names (listed in form1_controls.h).
enum class Control {
#define NORVEX_CONTROL_ENUMERATOR(name, ...) name,
  NORVEX_FORM1_CONTROLS(NORVEX_CONTROL_ENUMERATOR)
#undef NORVEX_CONTROL_ENUMERATOR
};

enum class Buttons { kOk, kOkCancel, kYesNo };
enum class Answer { kOk, kCancel, kYes, kNo };

// Left, top, width and height in twips (1/1440 inch) within the window's inner area.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct LineEnds {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
  friend bool operator==(const LineEnds&, const LineEnds&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
};

// What the window system delivers to the main window object.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // A click on Command1 or on a menu item.
  virtual void Click(Control control) = 0;
  // Timer1 fired.
  virtual void TimerFired() = 0;
  // The window changed its size (also once when it is first shown).
  virtual void Resized() = 0;
  // The window is closing; the handler ends the process.
  virtual void QueryUnload() = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void SetEvents(WindowEvents* events) = 0;

  // Caption or text of Form1, Command1, Combo1 (its edit text), Text1, Text2 and menu items.
  virtual std::u16string Text(Control control) const = 0;
  virtual void SetText(Control control, std::u16string_view text) = 0;
  // Paints the control now, before a blocking call.
  virtual void Repaint(Control control) = 0;

  virtual void SetVisible(Control control, bool visible) = 0;
  virtual bool Checked(Control control) const = 0;
  virtual void SetChecked(Control control, bool checked) = 0;

  // Items of List1, List2 and of the list of Combo1.
  virtual int ItemCount(Control list) const = 0;
  virtual std::u16string Item(Control list, int index) const = 0;
  virtual void AddItem(Control list, std::u16string_view text) = 0;
  virtual void SetItem(Control list, int index, std::u16string_view text) = 0;
  virtual void RemoveItem(Control list, int index) = 0;
  virtual void Clear(Control list) = 0;
  // Selects an item (-1: none); for Combo1 this also sets its text to the item.
  virtual void SetListIndex(Control list, int index) = 0;

  // ProgressBar1 and ProgressBar2; the minimum is always 0.
  virtual int ProgressMax(Control bar) const = 0;
  virtual void SetProgressMax(Control bar, int max) = 0;
  virtual void SetProgressValue(Control bar, int value) = 0;
  // The busy display of ProgressBar1 (1 while a station is written, 0 after).
  virtual void SetProgressBusy(Control bar, bool busy) = 0;

  virtual Rect Place(Control control) const = 0;
  virtual void SetPlace(Control control, const Rect& place) = 0;
  virtual LineEnds Line(Control line) const = 0;
  virtual void SetLine(Control line, const LineEnds& ends) = 0;
  // Whole window, frame, title and menu bar included, in twips, as the layout rules reckon it:
  // the windows give the inner area in the designer's frame (kDesignFrame), whatever frame the
  // window manager draws.
  virtual Size OuterSize() const = 0;
  // The inner area, in twips.
  virtual Size InnerSize() const = 0;
  // Moves the window's top-left corner, in twips of the screen.
  virtual void MoveTo(int left, int top) = 0;

  virtual void SetTimer(bool enabled, int interval_ms) = 0;

  // Shows a message box titled with the program's name and waits for the answer.
  virtual Answer MessageBox(std::u16string_view text, Buttons buttons) = 0;
  // Handles pending window events; a handler may run from inside this call.
  virtual void Yield() = 0;
  // The window system's foreground window, 0 if none.
  virtual intptr_t ForegroundWindow() const = 0;

  virtual void Show() = 0;
  // Closes the window: the QueryUnload handler runs.
  virtual void Close() = 0;
  // Runs the message loop; returns only if the window system quits without a close.
  virtual int Run() = 0;
};

}  // namespace norvex
