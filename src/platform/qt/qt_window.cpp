/*
 * Gives the window's methods inert bodies: setters drop what they are handed, getters return fixed
 * neutral values, and nothing is remembered between calls. A text, item or state that was set
 * therefore does not come back from the matching getter. No call blocks or waits for the user.
 */
#include "platform/qt/qt_window.h"

// Placeholder until the Qt window lands.
namespace norvex {
struct QtWindow::Impl {};
QtWindow::QtWindow() = default;
QtWindow::~QtWindow() = default;
// The receiver is dropped, so no event reaches it from here.
void QtWindow::SetEvents(WindowEvents*) {}
std::u16string QtWindow::Text(Control) const { return {}; }
void QtWindow::SetText(Control, std::u16string_view) {}
void QtWindow::Repaint(Control) {}
bool QtWindow::Visible(Control) const { return false; }
void QtWindow::SetVisible(Control, bool) {}
bool QtWindow::Enabled(Control) const { return false; }
void QtWindow::SetEnabled(Control, bool) {}
bool QtWindow::Checked(Control) const { return false; }
void QtWindow::SetChecked(Control, bool) {}
int QtWindow::ItemCount(Control) const { return 0; }
std::u16string QtWindow::Item(Control, int) const { return {}; }
void QtWindow::AddItem(Control, std::u16string_view) {}
void QtWindow::SetItem(Control, int, std::u16string_view) {}
void QtWindow::RemoveItem(Control, int) {}
void QtWindow::Clear(Control) {}
void QtWindow::SetListIndex(Control, int) {}
// -1 means no selection; 0 would name the first item, which cannot exist while ItemCount is 0.
int QtWindow::ListIndex(Control) const { return -1; }
int QtWindow::ProgressMax(Control) const { return 0; }
void QtWindow::SetProgressMax(Control, int) {}
int QtWindow::ProgressValue(Control) const { return 0; }
void QtWindow::SetProgressValue(Control, int) {}
bool QtWindow::ProgressBusy(Control) const { return false; }
void QtWindow::SetProgressBusy(Control, bool) {}
Rect QtWindow::Place(Control) const { return {}; }
void QtWindow::SetPlace(Control, const Rect&) {}
LineEnds QtWindow::Line(Control) const { return {}; }
void QtWindow::SetLine(Control, const LineEnds&) {}
Size QtWindow::OuterSize() const { return {}; }
Size QtWindow::InnerSize() const { return {}; }
void QtWindow::MoveTo(int, int) {}
void QtWindow::SetTimer(bool, int) {}
bool QtWindow::TimerEnabled() const { return false; }
// Answers at once with kOk whichever buttons were asked for, so callers must expect kOk even from
// a question with other choices.
Answer QtWindow::MessageBox(std::u16string_view, Buttons) { return Answer::kOk; }
void QtWindow::Yield() {}
intptr_t QtWindow::ForegroundWindow() const { return 0; }
void QtWindow::Show() {}
void QtWindow::Close() {}
// Returns without running an event loop.
int QtWindow::Run() { return 0; }
}  // namespace norvex
