/*
 * Carries the calls of the core's screen port onto the controls of one Window: log lines go to
 * List1, status text to Text1, and the page and overall progress to ProgressBar1 and ProgressBar2.
 * WindowScreen holds no display state of its own; it keeps only the window reference and two
 * callbacks. Calls that may have added log lines end in Logged(), so whatever follows the log runs
 * after the line is in the list. List2View does the same job for the entry rows, turning each
 * change of the row list into the matching change of List2.
 */
#include "shell/window_screen.h"

#include <utility>

namespace norvex {

void Log(Window& window, std::u16string_view line) { window.AddItem(Control::List1, line); }

void LogAndSelect(Window& window, std::u16string_view line) {
  window.AddItem(Control::List1, line);
  window.SetListIndex(Control::List1, window.ItemCount(Control::List1) - 1);
}

WindowScreen::WindowScreen(Window& window, std::function<bool()> batch_running,
                           std::function<void()> logged)
    : window_(window), batch_running_(std::move(batch_running)), logged_(std::move(logged)) {}

void WindowScreen::Yield() {
  window_.Yield();
  Logged();
}

bool WindowScreen::BatchRunning() const { return batch_running_(); }

void WindowScreen::Log(std::u16string_view line) {
  // The qualifier is needed: inside the class the member Log hides the free function of the same
  // name, and the two-argument call would not compile.
  norvex::Log(window_, line);
  Logged();
}

void WindowScreen::LogAndSelect(std::u16string_view line) {
  norvex::LogAndSelect(window_, line);
  Logged();
}

void WindowScreen::ShowStatus(std::u16string_view text) { window_.SetText(Control::Text1, text); }

void WindowScreen::ShowStatusNow(std::u16string_view text) {
  window_.SetText(Control::Text1, text);
  // The repaint is the only difference from ShowStatus.
  window_.Repaint(Control::Text1);
}

void WindowScreen::SetPageProgressMax(int max) {
  window_.SetProgressMax(Control::ProgressBar1, max);
}

void WindowScreen::ShowPageProgress(int position) {
  window_.SetProgressValue(Control::ProgressBar1, position);
}

void WindowScreen::ShowStoring(bool storing) {
  window_.SetProgressBusy(Control::ProgressBar1, storing);
  if (storing) {
    // The bar is filled while storing. Leaving the busy state does not put the value back, so the
    // bar stays full until the next ShowPageProgress.
    window_.SetProgressValue(Control::ProgressBar1, window_.ProgressMax(Control::ProgressBar1));
  }
}

void WindowScreen::StartOverallProgress(int max) {
  window_.SetProgressMax(Control::ProgressBar2, max);
  // Only the bar is reset here; Text2 keeps its last text until ShowOverallProgress writes a new
  // one.
  window_.SetProgressValue(Control::ProgressBar2, 0);
}

void WindowScreen::ShowOverallProgress(int value, std::u16string_view text) {
  window_.SetProgressValue(Control::ProgressBar2, value);
  window_.SetText(Control::Text2, text);
}

// A window without a screen logs its message boxes.
void WindowScreen::Tell(std::u16string_view text) {
  window_.MessageBox(text, Buttons::kOk);
  Logged();
}

bool WindowScreen::Confirm(std::u16string_view text) {
  // The answer is kept in a local so that Logged() can run between the box closing and the return.
  // Anything but kOk counts as a refusal.
  const bool ok = window_.MessageBox(text, Buttons::kOkCancel) == Answer::kOk;
  Logged();
  return ok;
}

bool WindowScreen::AskYes(std::u16string_view text) {
  const bool yes = window_.MessageBox(text, Buttons::kYesNo) == Answer::kYes;
  Logged();
  return yes;
}

std::u16string WindowScreen::StationChoice() const { return window_.Text(Control::Combo1); }

void WindowScreen::MoveWindow(int left, int top) { window_.MoveTo(left, top); }

void List2View::Appended(std::u16string_view row) {
  window_.AddItem(Control::List2, row);
  window_.SetListIndex(Control::List2, window_.ItemCount(Control::List2) - 1);
}

void List2View::Replaced(size_t index, std::u16string_view row) {
  // The view's row numbers are used directly as List2 indices, so List2 must hold these rows and
  // nothing else.
  window_.SetItem(Control::List2, static_cast<int>(index), row);
}

void List2View::Removed(size_t index) {
  window_.RemoveItem(Control::List2, static_cast<int>(index));
}

void List2View::Cleared() { window_.Clear(Control::List2); }

}  // namespace norvex
