#include "platform/windows/win32_window.h"

#include <windows.h>

// After <windows.h>, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "platform/common/window/message_boxes.h"
#include "platform/form1/form1_design.h"
#include "platform/windows/win32_system.h"

// <windows.h> names these as macros; the window interface has methods of these names.
#undef MessageBox
#undef Yield

namespace norvex {

namespace {

constexpr wchar_t kClassName[] = L"norvex4.Form1";
constexpr UINT_PTR kTimerId = 1;
// Command identifiers of controls and menu items: this base plus the control's number.
constexpr int kCommandBase = 1000;

// The screen's dots per inch. The program says in its manifest that it is DPI-aware, so that
// Windows draws its text sharp rather than stretching a 96-dot picture; the window then lays
// itself out for the real dots per inch (96 where Windows scales for it).
int ScreenDpi() {
  // Measured on the first call and kept for the life of the process, so all conversions use one
  // scale.
  static const int dpi = [] {
    HDC screen = GetDC(nullptr);
    const int found = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return found > 0 ? found : 96;
  }();
  return dpi;
}

// The only place where twips meet pixels.
constexpr int kTwipsPerInch = kTwipsPerPixel * 96;
// MulDiv multiplies in 64 bits and rounds to the nearest pixel. At 144 dots per inch, 10 *
// kTwipsPerPixel twips give 10 * 144 / 96 = 15 pixels.
int ToPixels(int twips) { return MulDiv(twips, ScreenDpi(), kTwipsPerInch); }
// Because both directions round, a length taken to pixels and back may differ slightly from the
// one it started as.
int ToTwips(int pixels) { return MulDiv(pixels, kTwipsPerInch, ScreenDpi()); }
// The height of the combo box's open list.
int ComboListHeight() { return MulDiv(200, ScreenDpi(), 96); }

// On Windows wchar_t and char16_t both hold one UTF-16 unit, so copying unit by unit loses
// nothing, surrogate pairs included.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string FromWide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string WindowText(HWND window) {
  const int n = GetWindowTextLengthW(window);
  // One more character than the text, for the null that GetWindowTextW writes. The measured length
  // may be larger than the real one, so the text is cut to what was copied.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return FromWide(text);
}

// Handle and DrawListItem undo this by subtracting the base: control number 5 has the identifier
// 1005.
int CommandId(Control c) { return kCommandBase + static_cast<int>(c); }

// A list box item is at most this tall (the list box's own limit); a longer log line shows as
// many of its lines as fit.
constexpr int kMaxItemHeight = 255;
// The text of a list item starts this far from the list's left edge.
constexpr int kItemIndent = 2;

int TextWidth(HDC dc, std::wstring_view text) {
  RECT box{0, 0, 0, 0};
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &box,
            DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
  return box.right;
}

// The lengths of the lines that text breaks into at width, each as long as fits and never
// empty; one line when width leaves no room. The log list is disabled, so a line that ran past
// its edge could not be scrolled into view.
std::vector<int> WrappedLines(HDC dc, std::wstring_view text, int width) {
  std::vector<int> lines;
  while (text.size() > 1 && width > 0 && TextWidth(dc, text) > width) {
    size_t fits = 1;  // binary search: the first character always goes on the line
    size_t over = text.size();
    while (over - fits > 1) {
      const size_t mid = fits + (over - fits) / 2;
      if (TextWidth(dc, text.substr(0, mid)) <= width) {
        fits = mid;
      } else {
        over = mid;
      }
    }
    lines.push_back(static_cast<int>(fits));
    text.remove_prefix(fits);
  }
  lines.push_back(static_cast<int>(text.size()));
  return lines;
}

// The width that the log's lines break at: List1's client width with the vertical scroll bar
// shown, so that lines keep their breaks when the bar comes or goes. List2's entry rows stay one
// line each (0): they are many, and their fields read across.
int WrapWidth(HWND list) {
  if (GetDlgCtrlID(list) != CommandId(Control::List1)) return 0;
  RECT client;
  GetClientRect(list, &client);
  int width = client.right - 2 * kItemIndent;
  if ((GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL) == 0) {
    width -= GetSystemMetrics(SM_CXVSCROLL);
  }
  return width;
}

// Line breaks as a message box draws them: CR LF.
std::wstring MessageText(std::u16string_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      out += L"\r\n";
      // A CR LF pair is one break, so its LF is skipped. A CR LF already in the text stays as it
      // is, and a lone CR or LF grows into a pair.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

// The control of a message box that holds its text.
constexpr int kMessageTextId = 0xFFFF;
// The same number as kTimerId, without a clash: a timer belongs to its window, and this one is set
// on the message box.
constexpr UINT_PTR kCountdownTimerId = 1;

// A message box that counts the seconds left down under its text and then takes its first
// button. MessageBoxW makes the box itself: a hook of this thread learns the box's window when
// it is activated, and a timer of that window counts.
struct Countdown {
  // The text without the count; each step builds the shown text from it anew.
  std::u16string text;
  Buttons buttons;
  // Counts still to go; the step that brings it to 0 answers the box.
  int left = 0;
  UINT step_ms = 1000;
  // Set when the count ran out, so that MessageBox can log that nobody answered.
  bool unanswered = false;
  // Null until the hook has seen the box; afterwards the key under which MessageBox removes this
  // countdown from the map.
  HWND box = nullptr;
  // Null again once the hook has removed itself, so that it is not removed twice.
  HHOOK hook = nullptr;
};

// The countdown waiting for its box to be activated, and those whose box is up (a handler run
// by one box's loop may show another).
thread_local Countdown* pending_countdown = nullptr;
// Keyed by the box because a timer procedure is given the window but no pointer of ours. The
// entries point into the stack frames of MessageBox, which must erase them before it returns.
thread_local std::map<HWND, Countdown*> running_countdowns;

int FirstButtonId(Buttons buttons) { return FirstButton(buttons) == Answer::kYes ? IDYES : IDOK; }

// Runs on the box's own thread, called by the message loop inside MessageBoxW. With left at 3, two
// steps show 2 and 1, and the third presses the first button.
void CALLBACK CountdownStep(HWND box, UINT, UINT_PTR, DWORD) {
  auto it = running_countdowns.find(box);
  if (it == running_countdowns.end()) return;
  Countdown& countdown = *it->second;
  if (--countdown.left > 0) {
    SetDlgItemTextW(
        box, kMessageTextId,
        MessageText(CountdownText(countdown.text, countdown.buttons, countdown.left)).c_str());
    return;
  }
  // Stopped before the answer is posted, so that no further step can count below 0 while the box
  // is closing.
  KillTimer(box, kCountdownTimerId);
  countdown.unanswered = true;
  const int id = FirstButtonId(countdown.buttons);
  // Posted as the button's own click would arrive, so the box closes in its usual way and
  // MessageBoxW returns this identifier.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

LRESULT CALLBACK CountdownHook(int code, WPARAM wparam, LPARAM lparam) {
  Countdown* countdown = pending_countdown;
  if (countdown == nullptr) return CallNextHookEx(nullptr, code, wparam, lparam);
  // Copied now, because the field is cleared below while the handle is still passed on at the end.
  const HHOOK hook = countdown->hook;
  if (code == HCBT_ACTIVATE) {
    const auto window = reinterpret_cast<HWND>(wparam);
    wchar_t class_name[16] = {};
    // A class name longer than 15 characters is cut off, which cannot make it equal to the short
    // name compared below.
    GetClassNameW(window, class_name, 16);
    // The dialog class: the box itself, not a window it activates on its way.
    if (std::wstring_view(class_name) == L"#32770") {
      // Cleared as soon as the box is found, so that a box shown later from within this one's loop
      // can set its own.
      pending_countdown = nullptr;
      countdown->box = window;
      running_countdowns[window] = countdown;
      ::SetTimer(window, kCountdownTimerId, countdown->step_ms, CountdownStep);
      // One activation is enough. Left in place, the hook would also be called for the windows
      // activated while the box is up.
      UnhookWindowsHookEx(hook);
      countdown->hook = nullptr;
    }
  }
  return CallNextHookEx(hook, code, wparam, lparam);
}

// The highest top line with which the list shows item last whole at its bottom (last itself
// when even it alone is taller than the list).
int TopShowingWhole(HWND list, int last) {
  RECT client;
  GetClientRect(list, &client);
  int room = client.bottom - static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, last, 0));
  int top = last;
  while (top > 0) {
    const auto above = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, top - 1, 0));
    if (above > room) break;
    room -= above;
    --top;
  }
  return top;
}

bool ShowsLastLine(HWND list) {
  const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  return count <= 0 || top >= TopShowingWhole(list, count - 1);
}

// The newest line whole at the bottom when the list showed its end, otherwise the selected line
// whole wherever it was out of view. The list box itself counts a line cut by its bottom as in
// view, and the list being disabled, the reader could not scroll to the rest.
void KeepInView(HWND list, bool at_end) {
  const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  if (count <= 0) return;
  const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  int wanted = top;
  if (at_end) {
    wanted = TopShowingWhole(list, count - 1);
  } else {
    const auto selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    if (selected < 0) return;
    wanted = std::clamp(top, TopShowingWhole(list, selected), selected);
  }
  if (wanted != top) SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(wanted), 0);
}

}  // namespace

struct Win32Window::Impl {
  // The menu's state is kept here rather than read back from Windows: hidden entries have no place
  // in the menu bar, which is rebuilt from these records after a change.
  struct MenuEntry {
    Control control;
    ControlKind kind;
    std::u16string text;
    bool visible;
    bool enabled;
    bool checked = false;
  };

  explicit Impl(ControlState& control_state) : state(control_state) {}

  HWND form = nullptr;
  HFONT list_font = nullptr;
  HFONT ui_font = nullptr;
  std::map<Control, HWND> controls;
  // The width that each list's item heights were measured for.
  std::map<Control, int> measured_widths;
  // Belongs to the window object that owns this Impl, so it must outlive it.
  ControlState& state;
  std::vector<MenuEntry> menu;  // in menu-bar order
  WindowEvents* events = nullptr;
  std::function<void()> on_end_request;
  bool timer_enabled = false;
  int timer_interval = 0;
  // Counts WM_SIZE messages, so that Show can tell whether showing the form brought one.
  int resizes = 0;
  // Zero means that message boxes wait without a limit.
  std::chrono::milliseconds unanswered_timeout{0};
  std::chrono::milliseconds countdown_second{std::chrono::seconds(1)};
  // Set when Yield has taken WM_QUIT out of the queue, where Run could no longer find it.
  bool quit = false;
  int quit_code = 0;

  HWND Control(norvex::Control c) const {
    if (c == norvex::Control::Form1) return form;
    auto it = controls.find(c);
    return it == controls.end() ? nullptr : it->second;
  }
  MenuEntry* Menu(norvex::Control c) {
    for (MenuEntry& e : menu) {
      if (e.control == c) return &e;
    }
    return nullptr;
  }
  const MenuEntry* Menu(norvex::Control c) const { return const_cast<Impl*>(this)->Menu(c); }

  void Build();
  void BuildMenuBar();
  void ApplyBar(norvex::Control c);
  void PaintLines(HDC dc);
  void DrawListItem(const DRAWITEMSTRUCT& draw);
  int ItemHeight(norvex::Control list, size_t index);
  void MeasureItemsAgain(norvex::Control list);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

LRESULT CALLBACK Win32Window::Impl::Procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  // WM_NCCREATE carries the Impl given to CreateWindowExW. Storing form here matters because
  // Handle uses it for messages that arrive before creation has returned.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Impl*>(create->lpCreateParams)->form = window;
  }
  auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE, and those sent after the destructor has cut the link, have
  // no Impl and get the default treatment.
  if (impl == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return impl->Handle(message, wparam, lparam);
}

LRESULT Win32Window::Impl::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id < kCommandBase || id > CommandId(norvex::Control::mnu_debempall)) break;
      const auto c = static_cast<norvex::Control>(id - kCommandBase);
      // A menu item (code 0 with no control) or the button's click.
      if (lparam == 0 || (c == norvex::Control::Command1 && code == BN_CLICKED)) {
        if (events) events->Click(c);
        return 0;
      }
      break;
    }
    case WM_TIMER:
      if (wparam == kTimerId) {
        // Timer1 fires once per start, as the other windows' timers do.
        KillTimer(form, kTimerId);
        timer_enabled = false;
        if (events) events->TimerFired();
        return 0;
      }
      break;
    case WM_SIZE:
      ++resizes;
      if (events) events->Resized();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(form, &paint);
      PaintLines(dc);
      EndPaint(form, &paint);
      return 0;
    }
    case WM_CLOSE:
      if (events) {
        events->QueryUnload();
      } else {
        DestroyWindow(form);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // the import is stopped and logged at WM_ENDSESSION
    case WM_ENDSESSION:
      if (wparam != 0) {
        Win32EndRequests::Record((static_cast<UINT>(lparam) & ENDSESSION_LOGOFF) != 0
                                     ? EndRequest::kLogoff
                                     : EndRequest::kShutdown);
        // Once this returns the process may be ended at any moment: the exit sequence runs now.
        if (on_end_request) on_end_request();
      }
      return 0;
    case kEndRequestMessage:
      if (on_end_request) on_end_request();
      return 0;
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      if (measure->CtlType != ODT_LISTBOX) break;
      const auto list =
          static_cast<norvex::Control>(static_cast<int>(measure->CtlID) - kCommandBase);
      measure->itemHeight = static_cast<UINT>(ItemHeight(list, measure->itemID));
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (draw->CtlType != ODT_LISTBOX) break;
      DrawListItem(*draw);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      // The read-only text boxes keep the look of enabled ones.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
      break;
  }
  return DefWindowProcW(form, message, wparam, lparam);
}

void Win32Window::Impl::PaintLines(HDC dc) {
  // Lines have no window of their own; they are drawn on the form from the shared state. Line1
  // takes the shadow colour and the others the highlight.
  for (const auto& [control, ends] : state.lines()) {
    const COLORREF colour =
        GetSysColor(control == norvex::Control::Line1 ? COLOR_3DSHADOW : COLOR_3DHIGHLIGHT);
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, ToPixels(ends.x1), ToPixels(ends.y1), nullptr);
    LineTo(dc, ToPixels(ends.x2), ToPixels(ends.y2));
    // LineTo leaves out the last point; both ends belong to a designer line.
    SetPixel(dc, ToPixels(ends.x2), ToPixels(ends.y2), colour);
    // A pen cannot be deleted while it is selected, so the old one is put back first.
    SelectObject(dc, old);
    DeleteObject(pen);
  }
}

void Win32Window::Impl::DrawListItem(const DRAWITEMSTRUCT& draw) {
  const auto list = static_cast<norvex::Control>(static_cast<int>(draw.CtlID) - kCommandBase);
  const bool selected = (draw.itemState & ODS_SELECTED) != 0;
  FillRect(draw.hDC, &draw.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const auto* list_items = state.Items(list);
  if (list_items == nullptr || draw.itemID >= list_items->size()) return;
  const std::wstring text = Wide((*list_items)[draw.itemID]);
  HGDIOBJ old = SelectObject(draw.hDC, list_font);
  SetBkMode(draw.hDC, TRANSPARENT);
  SetTextColor(draw.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(draw.hDC, &metrics);
  RECT area = draw.rcItem;
  area.left += kItemIndent;
  std::wstring_view rest = text;
  for (const int length : WrappedLines(draw.hDC, text, WrapWidth(draw.hwndItem))) {
    if (area.top >= draw.rcItem.bottom) break;
    area.bottom = std::min<LONG>(area.top + metrics.tmHeight, draw.rcItem.bottom);
    DrawTextW(draw.hDC, rest.data(), length, &area,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EXPANDTABS);
    rest.remove_prefix(static_cast<size_t>(length));
    area.top += metrics.tmHeight;
  }
  SelectObject(draw.hDC, old);
}

// As many lines of the font's height as the item's text wraps into at the list's width.
int Win32Window::Impl::ItemHeight(norvex::Control list, size_t index) {
  HWND window = Control(list);
  const auto* list_items = state.Items(list);
  HDC dc = GetDC(form);
  HGDIOBJ old = SelectObject(dc, list_font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const int line = std::max<int>(metrics.tmHeight, 1);
  size_t lines = 1;
  // The list's first measure comes while it is being made: it has neither a handle nor items.
  if (window != nullptr && list_items != nullptr && index < list_items->size()) {
    lines = WrappedLines(dc, Wide((*list_items)[index]), WrapWidth(window)).size();
  }
  SelectObject(dc, old);
  ReleaseDC(form, dc);
  const size_t most = static_cast<size_t>(std::max(kMaxItemHeight / line, 1));
  return line * static_cast<int>(std::min(lines, most));
}

// A list's lines break anew when its width has changed.
void Win32Window::Impl::MeasureItemsAgain(norvex::Control list) {
  HWND window = Control(list);
  const int width = WrapWidth(window);
  if (auto known = measured_widths.find(list); known != measured_widths.end()) {
    if (known->second == width) return;
  }
  measured_widths[list] = width;
  const auto count = static_cast<int>(SendMessageW(window, LB_GETCOUNT, 0, 0));
  SendMessageW(window, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < count; ++i) {
    SendMessageW(window, LB_SETITEMHEIGHT, static_cast<WPARAM>(i),
                 MAKELPARAM(ItemHeight(list, static_cast<size_t>(i)), 0));
  }
  SendMessageW(window, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(window, nullptr, TRUE);
}

void Win32Window::Impl::BuildMenuBar() {
  HMENU bar = CreateMenu();
  // The popup that takes the items which follow; null under a hidden menu. This relies on each
  // menu standing before its items in the vector.
  HMENU current = nullptr;
  for (const MenuEntry& e : menu) {
    if (e.kind == ControlKind::kMenu) {
      // The items of a hidden menu go nowhere.
      current = e.visible ? CreatePopupMenu() : nullptr;
      if (current != nullptr) {
        AppendMenuW(bar, MF_POPUP | (e.enabled ? MF_ENABLED : MF_GRAYED),
                    reinterpret_cast<UINT_PTR>(current), Wide(e.text).c_str());
      }
      continue;
    }
    if (current == nullptr || !e.visible) continue;
    if (e.kind == ControlKind::kSeparator) {
      AppendMenuW(current, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(current,
                  MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED) |
                      (e.checked ? MF_CHECKED : MF_UNCHECKED),
                  static_cast<UINT_PTR>(CommandId(e.control)), Wide(e.text).c_str());
    }
  }
  // SetMenu does not free the bar it replaces. The old one is destroyed, popups included, only
  // after the new one is in place.
  HMENU old = GetMenu(form);
  SetMenu(form, bar);
  if (old != nullptr) DestroyMenu(old);
  DrawMenuBar(form);
}

void Win32Window::Impl::ApplyBar(norvex::Control c) {
  HWND bar = Control(c);
  if (bar == nullptr) return;
  const ProgressState b = state.Bar(c);
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  if (b.busy) {
    // The style has to be there before the message that starts the movement, here with a step
    // every 30 milliseconds.
    SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
    return;
  }
  // On leaving the busy state the movement is stopped and the style removed before a position is
  // set, as a marquee bar shows none.
  if ((style & PBS_MARQUEE) != 0) {
    SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  }
  // At least 1, so that the range is not empty and the clamp has ordered bounds: max 0 with value
  // 5 gives range 0 to 1 and position 1.
  const int max = std::max(b.max, 1);
  SendMessageW(bar, PBM_SETRANGE32, 0, max);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(std::clamp(b.value, 0, max)), 0);
}

void Win32Window::Impl::Build() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX common{sizeof common, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);  // fails harmlessly when a second window registers again

  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  CreateWindowExW(0, kClassName, Wide(kFormCaption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (form == nullptr) throw std::runtime_error("the window cannot be created (no desktop)");

  // The form's own font as the designer set it for a Japanese form; the lists' from the table.
  const int height = -MulDiv(kListFontPoints, ScreenDpi(), 72);
  ui_font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        VARIABLE_PITCH | FF_SWISS, L"ＭＳ Ｐゴシック");
  list_font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          FIXED_PITCH | FF_MODERN, Wide(kListFont).c_str());

  for (const ControlDesign& d : Form1Design()) {
    const wchar_t* window_class_name = nullptr;
    DWORD control_style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD extended = 0;
    HFONT font = ui_font;
    switch (d.kind) {
      case ControlKind::kForm:  // the top-level window, made above
        break;
      case ControlKind::kButton:
        window_class_name = L"BUTTON";
        control_style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case ControlKind::kComboBox:
        window_class_name = L"COMBOBOX";
        control_style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
        state.AddList(d.control);
        break;
      case ControlKind::kTextBox:
        window_class_name = L"EDIT";
        control_style |= ES_READONLY | ES_AUTOHSCROLL;
        extended = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::kProgressBar:
        window_class_name = PROGRESS_CLASSW;
        state.AddBar(d.control);
        break;
      case ControlKind::kListBox:
        window_class_name = L"LISTBOX";
        // Drawn here: a disabled list box would grey its items, and the log must stay as
        // readable as in an enabled one.
        control_style |=
            LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_VSCROLL;
        extended = WS_EX_CLIENTEDGE;
        font = list_font;
        state.AddList(d.control);
        break;
      case ControlKind::kTimer:
        break;
      case ControlKind::kLine:
        state.AddLine(d.control, {d.place.left, d.place.top, d.place.width, d.place.height});
        break;
      case ControlKind::kMenu:
      case ControlKind::kMenuItem:
      case ControlKind::kSeparator:
        menu.push_back({d.control, d.kind, std::u16string(d.text), d.visible, d.enabled});
        break;
    }
    if (window_class_name == nullptr) continue;
    // The combo box's height is that of its open list; its edit part keeps its own height.
    const int list_height =
        d.kind == ControlKind::kComboBox ? ComboListHeight() : ToPixels(d.place.height);
    HWND control = CreateWindowExW(
        extended, window_class_name, Wide(d.text).c_str(), control_style, ToPixels(d.place.left),
        ToPixels(d.place.top), ToPixels(d.place.width), list_height, form,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(CommandId(d.control))), instance, nullptr);
    if (control == nullptr) {
      throw std::runtime_error("the window's control " + std::string(d.name) +
                               " cannot be created (error " + std::to_string(GetLastError()) + ")");
    }
    if (font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    controls[d.control] = control;
    state.AddPlace(d.control, d.place);
    ShowWindow(control, d.visible ? SW_SHOWNA : SW_HIDE);
    EnableWindow(control, d.enabled);
    if (d.kind == ControlKind::kProgressBar) ApplyBar(d.control);
  }
  BuildMenuBar();

  // The outer size that gives the designer's inner size with this frame and menu bar.
  RECT outer{0, 0, ToPixels(kInitialInnerSize.width), ToPixels(kInitialInnerSize.height)};
  AdjustWindowRectEx(&outer, style, TRUE, 0);
  SetWindowPos(form, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Win32Window::Win32Window() : impl_(std::make_unique<Impl>(state())) { impl_->Build(); }

Win32Window::~Win32Window() {
  // Detached first, so that no message sent during the destruction calls into their owners.
  impl_->events = nullptr;
  impl_->on_end_request = nullptr;
  if (impl_->form != nullptr) {
    // With the link cut, the WM_DESTROY that follows gets the default handling and posts no
    // WM_QUIT, which a later message loop would take as its own.
    SetWindowLongPtrW(impl_->form, GWLP_USERDATA, 0);
    DestroyWindow(impl_->form);
  }
  // The fonts go only after the controls that used them have been destroyed with the form.
  if (impl_->list_font != nullptr) DeleteObject(impl_->list_font);
  if (impl_->ui_font != nullptr) DeleteObject(impl_->ui_font);
}

intptr_t Win32Window::Handle(Control control) const {
  return reinterpret_cast<intptr_t>(impl_->Control(control));
}

void Win32Window::SetEndRequestHandler(std::function<void()> handler) {
  impl_->on_end_request = std::move(handler);
  // From here on a request raised on another thread reaches this window, and through it the
  // handler.
  Win32EndRequests::SetNotifyWindow(impl_->form);
}

void Win32Window::SetEvents(WindowEvents* events) { impl_->events = events; }

std::u16string Win32Window::Text(Control control) const {
  if (const Impl::MenuEntry* e = impl_->Menu(control)) return e->text;
  // For the two log lists the text is that of the selected line. The combo box falls through to
  // its window text, which may have been typed rather than chosen.
  if (control == Control::List1 || control == Control::List2) {
    return Item(control, ListIndex(control));
  }
  if (HWND window = impl_->Control(control)) return WindowText(window);
  return {};
}

void Win32Window::SetText(Control control, std::u16string_view text) {
  if (Impl::MenuEntry* e = impl_->Menu(control)) {
    e->text = text;
    impl_->BuildMenuBar();
    return;
  }
  if (HWND window = impl_->Control(control)) SetWindowTextW(window, Wide(text).c_str());
}

void Win32Window::Repaint(Control control) {
  if (HWND window = impl_->Control(control)) {
    // RDW_UPDATENOW paints before the call returns, so the change shows even while no message loop
    // is running.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
}

bool Win32Window::Visible(Control control) const {
  if (const Impl::MenuEntry* e = impl_->Menu(control)) return e->visible;
  HWND window = impl_->Control(control);
  if (window == nullptr) return false;
  if (control == Control::Form1) return IsWindowVisible(window) != FALSE;
  // IsWindowVisible is false for a child as long as its form is hidden, so the child's own style
  // bit is read instead.
  return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Win32Window::SetVisible(Control control, bool visible) {
  if (Impl::MenuEntry* e = impl_->Menu(control)) {
    e->visible = visible;
    impl_->BuildMenuBar();
    return;
  }
  if (HWND window = impl_->Control(control)) ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
}

bool Win32Window::Enabled(Control control) const {
  // The timer has no window and no menu entry; its state is the flag that is cleared when it
  // fires.
  if (control == Control::Timer1) return impl_->timer_enabled;
  if (const Impl::MenuEntry* e = impl_->Menu(control)) return e->enabled;
  HWND window = impl_->Control(control);
  return window != nullptr && IsWindowEnabled(window) != FALSE;
}

bool Win32Window::Checked(Control control) const {
  const Impl::MenuEntry* e = impl_->Menu(control);
  return e != nullptr && e->checked;
}

void Win32Window::SetChecked(Control control, bool checked) {
  Impl::MenuEntry* e = impl_->Menu(control);
  // Menu titles and separators take no check mark, and an unknown control is ignored.
  if (e == nullptr || e->kind != ControlKind::kMenuItem) return;
  e->checked = checked;
  impl_->BuildMenuBar();
}

namespace {

UINT ListMessage(Control list, UINT list_box, UINT combo_box) {
  return list == Control::Combo1 ? combo_box : list_box;
}

}  // namespace

void Win32Window::AddItem(Control list, std::u16string_view text) {
  auto* items = state().Items(list);
  if (items == nullptr) return;
  // Stored before the box is told: it may draw the new row at once, and DrawListItem reads the
  // text from here.
  items->emplace_back(text);
  const std::wstring wide = Wide(text);
  SendMessageW(impl_->Control(list), ListMessage(list, LB_ADDSTRING, CB_ADDSTRING), 0,
               reinterpret_cast<LPARAM>(wide.c_str()));
}

void Win32Window::SetItem(Control list, int index, std::u16string_view text) {
  auto* items = state().Items(list);
  // An index outside the list changes nothing, neither in the stored items nor in the window.
  if (items == nullptr || index < 0 || index >= static_cast<int>(items->size())) return;
  (*items)[static_cast<size_t>(index)] = text;
  HWND window = impl_->Control(list);
  // Neither control has a message that replaces an item's text, so the item is deleted and
  // inserted again. Deleting the selected one drops the selection, which is therefore noted first.
  const LRESULT selected =
      SendMessageW(window, ListMessage(list, LB_GETCURSEL, CB_GETCURSEL), 0, 0);
  const std::wstring wide = Wide(text);
  SendMessageW(window, ListMessage(list, LB_DELETESTRING, CB_DELETESTRING),
               static_cast<WPARAM>(index), 0);
  SendMessageW(window, ListMessage(list, LB_INSERTSTRING, CB_INSERTSTRING),
               static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(wide.c_str()));
  // The combo box is left out because selecting an item there also writes its text into the edit
  // part.
  if (selected == index && list != Control::Combo1) {
    SendMessageW(window, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void Win32Window::RemoveItem(Control list, int index) {
  auto* items = state().Items(list);
  if (items == nullptr || index < 0 || index >= static_cast<int>(items->size())) return;
  // Removed from the stored items first, so that a redraw caused by the message already finds the
  // shorter list.
  items->erase(items->begin() + index);
  SendMessageW(impl_->Control(list), ListMessage(list, LB_DELETESTRING, CB_DELETESTRING),
               static_cast<WPARAM>(index), 0);
}

void Win32Window::Clear(Control list) {
  auto* items = state().Items(list);
  if (items == nullptr) return;
  items->clear();
  SendMessageW(impl_->Control(list), ListMessage(list, LB_RESETCONTENT, CB_RESETCONTENT), 0, 0);
}

void Win32Window::SetListIndex(Control list, int index) {
  HWND window = impl_->Control(list);
  if (window == nullptr) return;
  const bool valid = index >= 0 && index < ItemCount(list);
  // Selecting an item of a list box also scrolls it into view; of the combo box, sets its text.
  SendMessageW(window, ListMessage(list, LB_SETCURSEL, CB_SETCURSEL),
               static_cast<WPARAM>(valid ? index : -1), 0);
  if (list != Control::Combo1 && valid) KeepInView(window, false);
}

int Win32Window::ListIndex(Control list) const {
  HWND window = impl_->Control(list);
  if (window == nullptr) return -1;
  // With nothing selected the message returns LB_ERR or CB_ERR, both -1, the same value as for a
  // missing window.
  return static_cast<int>(
      SendMessageW(window, ListMessage(list, LB_GETCURSEL, CB_GETCURSEL), 0, 0));
}

void Win32Window::DrawBar(Control bar) { impl_->ApplyBar(bar); }

void Win32Window::DrawPlace(Control control, const Rect& place) {
  HWND window = impl_->Control(control);
  const int height = control == Control::Combo1 ? ComboListHeight() : ToPixels(place.height);
  // A list box keeps its top line when made smaller, which puts the newest lines out of view
  // and, the lists being disabled, out of reach: it is scrolled back to what the reader saw.
  const bool log_list = control == Control::List1 || control == Control::List2;
  const bool at_end = log_list && ShowsLastLine(window);
  MoveWindow(window, ToPixels(place.left), ToPixels(place.top), std::max(0, ToPixels(place.width)),
             std::max(0, height), TRUE);
  if (!log_list) return;
  impl_->MeasureItemsAgain(control);
  KeepInView(window, at_end);
}

// Erasing the whole form also clears the line's former place. The new one is drawn from the shared
// state at the next WM_PAINT.
void Win32Window::DrawLine(Control, const LineEnds&) { InvalidateRect(impl_->form, nullptr, TRUE); }

Size Win32Window::OuterSize() const {
  RECT r;
  GetWindowRect(impl_->form, &r);
  return {ToTwips(r.right - r.left), ToTwips(r.bottom - r.top)};
}

Size Win32Window::InnerSize() const {
  RECT r;
  GetClientRect(impl_->form, &r);
  return {ToTwips(r.right - r.left), ToTwips(r.bottom - r.top)};
}

void Win32Window::MoveTo(int left, int top) {
  SetWindowPos(impl_->form, nullptr, ToPixels(left), ToPixels(top), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::SetTimer(bool enabled, int interval_ms) {
  impl_->timer_interval = interval_ms;
  impl_->timer_enabled = enabled;
  // Starting under the same identifier replaces a timer that is still running, so its time begins
  // anew. An interval of 0 or less is raised to 1 millisecond.
  if (enabled) {
    ::SetTimer(impl_->form, kTimerId, static_cast<UINT>(std::max(interval_ms, 1)), nullptr);
  } else {
    KillTimer(impl_->form, kTimerId);
  }
}

bool Win32Window::TimerEnabled() const { return impl_->timer_enabled; }

void Win32Window::SetUnansweredTimeout(std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds second) {
  impl_->unanswered_timeout = timeout;
  // The real time between two steps, apart from the seconds shown: a count of 30 with a step of 10
  // milliseconds ends after about 300.
  impl_->countdown_second = second;
}

Answer Win32Window::MessageBox(std::u16string_view text, Buttons buttons) {
  UINT type = MB_OK;
  if (buttons == Buttons::kOkCancel) type = MB_OKCANCEL;
  if (buttons == Buttons::kYesNo) type = MB_YESNO;
  std::wstring shown = MessageText(text);
  Countdown countdown{std::u16string(text), buttons};
  const std::chrono::milliseconds timeout = impl_->unanswered_timeout;
  if (timeout.count() > 0) {
    // Rounded up to whole seconds, so that a short timeout still counts at least one: 1500
    // milliseconds become 2, and 1000 stay 1.
    countdown.left =
        static_cast<int>((timeout + std::chrono::milliseconds(999)) / std::chrono::seconds(1));
    countdown.step_ms = static_cast<UINT>(std::max<int64_t>(impl_->countdown_second.count(), 1));
    // The box is sized for its first text, which is the longest of the count.
    shown = MessageText(CountdownText(text, buttons, countdown.left));
    // Set before the box exists, since MessageBoxW returns only once the box has been answered. It
    // watches this thread alone.
    countdown.hook = SetWindowsHookExW(WH_CBT, CountdownHook, nullptr, GetCurrentThreadId());
    if (countdown.hook == nullptr) {
      throw std::runtime_error("the message box cannot count down (error " +
                               std::to_string(GetLastError()) + ")");
    }
    pending_countdown = &countdown;
  }
  const int pressed =
      MessageBoxW(impl_->form, shown.c_str(), Utf8ToWide(kProgramName).c_str(), type);
  // The countdown lives in this call's frame, so all that points to it is undone before returning.
  // The hook and the pending pointer remain only if no box was activated; the map entry must go
  // because Windows may reuse the handle.
  if (countdown.hook != nullptr) UnhookWindowsHookEx(countdown.hook);
  if (pending_countdown == &countdown) pending_countdown = nullptr;
  if (countdown.box != nullptr) running_countdowns.erase(countdown.box);
  if (countdown.unanswered) AddItem(Control::List1, UnansweredLogLine(text, buttons, timeout));
  // Closing the box counts as its last button (Cancel, No), or OK when that is the only one.
  switch (pressed) {
    case IDOK:
      return Answer::kOk;
    case IDYES:
      return Answer::kYes;
    case IDNO:
      return Answer::kNo;
    case IDCANCEL:
      return buttons == Buttons::kOk ? Answer::kOk : Answer::kCancel;
    default:
      break;
  }
  // Reached when MessageBoxW returns none of these, such as 0 when it could not show the box.
  return ClosedAnswer(buttons);
}

// Handles the messages already waiting and returns without waiting for more. Event handlers can
// run in here, so a caller must expect its state to have changed.
void Win32Window::Yield() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The loop in Run must still see it.
      impl_->quit = true;
      impl_->quit_code = static_cast<int>(message.wParam);
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

intptr_t Win32Window::ForegroundWindow() const {
  return reinterpret_cast<intptr_t>(GetForegroundWindow());
}

void Win32Window::Show() {
  // Compared after the showing: if it brought no WM_SIZE, the event is sent by hand, so that the
  // layout runs at least once.
  const int before = impl_->resizes;
  ShowWindow(impl_->form, SW_SHOW);
  UpdateWindow(impl_->form);
  // The size was set while hidden; the handler must see it once the window is up.
  if (impl_->resizes == before && impl_->events) impl_->events->Resized();
}

// Sent, not posted: the handling of WM_CLOSE, the QueryUnload event included, is over when this
// returns.
void Win32Window::Close() { SendMessageW(impl_->form, WM_CLOSE, 0, 0); }

int Win32Window::Run() {
  // Yield has already removed the WM_QUIT, so GetMessageW would wait for one that no longer comes.
  if (impl_->quit) return impl_->quit_code;
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    // GetMessageW returns -1 on an error, which a plain test for non-zero would take for a
    // message.
    if (got == -1) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace norvex
