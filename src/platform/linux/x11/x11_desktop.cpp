#include "platform/linux/x11/x11_desktop.h"

// xdo.h pulls in Xlib, whose macros (None, Status, Bool...) stay inside this file.
extern "C" {
#include <xdo.h>
}
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/linux/x11/child_processes.h"

namespace norvex {

namespace {

// GetWindowTextA's buffer of 1000 bytes holds at most 999 and the NUL.
constexpr size_t kTitleLimit = 999;
// Pause between two key events; applications drop nothing at this pace.
constexpr useconds_t kKeyDelayMicroseconds = 12000;
// How long a window manager gets to carry out an activation, and how often it is checked.
constexpr auto kActivationLimit = std::chrono::milliseconds(1000);
constexpr auto kActivationPoll = std::chrono::milliseconds(20);
// A spare keycode is bound anew only this long after its last key event, so that a program
// that reads the keyboard map late still finds the character it was sent.
constexpr auto kRebindGap = std::chrono::milliseconds(300);
constexpr size_t kMaxSpareKeycodes = 32;
// Spare keycodes go back to no keysym once no key has been sent for this long; the program may
// end without running destructors, and the keyboard map should not keep our bindings.
constexpr auto kReleaseAfter = std::chrono::milliseconds(1500);

// The display whose errors are ours to ignore; every other display keeps the handler it had.
Display* own_display = nullptr;
XErrorHandler previous_handler = nullptr;

// A window can vanish between two requests (a dialog closing, the browser ending); Xlib's
// default handler would end the process for that.
int IgnoreOwnErrors(Display* display, XErrorEvent* event) {
  if (display == own_display || previous_handler == nullptr) return 0;
  return previous_handler(display, event);
}

// Whether a code page 932 byte starts a two-byte character.
bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The first bytes of a code page 932 text, at most limit of them and never half a character.
std::string CutAtCharacter(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + (IsLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1);
    if (next > limit) break;
    end = next;
  }
  text.resize(end);
  return text;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

const char* NamedKeySym(NamedKey key) {
  switch (key) {
    case NamedKey::kEnter:
      return "Return";
    case NamedKey::kTab:
      return "Tab";
    case NamedKey::kEscape:
      return "Escape";
    case NamedKey::kBackspace:
      return "BackSpace";
    case NamedKey::kDelete:
      return "Delete";
    case NamedKey::kInsert:
      return "Insert";
    case NamedKey::kHome:
      return "Home";
    case NamedKey::kEnd:
      return "End";
    case NamedKey::kPageUp:
      return "Prior";
    case NamedKey::kPageDown:
      return "Next";
    case NamedKey::kUp:
      return "Up";
    case NamedKey::kDown:
      return "Down";
    case NamedKey::kLeft:
      return "Left";
    case NamedKey::kRight:
      return "Right";
    default:
      break;
  }
  static const char* const kFunctionKeys[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",
                                              "F7",  "F8",  "F9",  "F10", "F11", "F12",
                                              "F13", "F14", "F15", "F16"};
  const int n = static_cast<int>(key) - static_cast<int>(NamedKey::kF1);
  if (n >= 0 && n < 16) return kFunctionKeys[n];
  return nullptr;
}

// The keysym of a character: Latin-1 keysyms are the code points, the rest are Unicode keysyms.
KeySym CharacterKeySym(char32_t c) {
  if (c == U'\t') return XK_Tab;
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == 0x08) return XK_BackSpace;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  if (c < 0x20 || c == 0x7F || c > 0x10FFFF) return NoSymbol;
  return 0x01000000 | c;
}

// The process and every process below it. A browser's launcher may run the browser as its
// child (Firefox does), and the window then carries the child's id.
std::set<unsigned long> ProcessTree(unsigned long process_id) {
  std::multimap<unsigned long, unsigned long> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command name may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    unsigned long parent = 0;
    if (rest >> state >> parent) children.emplace(parent, std::stoul(name));
  }
  std::set<unsigned long> tree{process_id};
  std::vector<unsigned long> pending{process_id};
  while (!pending.empty()) {
    const unsigned long p = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) {
      if (tree.insert(it->second).second) pending.push_back(it->second);
    }
  }
  return tree;
}

}  // namespace

struct X11Desktop::Impl {
  const Charset& charset;
  xdo_t* xdo = nullptr;
  Display* display = nullptr;
  Window root = 0;
  ChildProcesses processes;
  Atom net_active_window = 0;
  Atom net_supported = 0;
  Atom net_supporting_wm_check = 0;
  Atom net_wm_name = 0;
  Atom utf8_string = 0;
  Atom wm_state = 0;
  Atom net_wm_pid = 0;
  // The server's keyboard map as it was at the start: keysyms_per_keycode entries per keycode
  // from min_keycode on.
  int min_keycode = 0;
  int keysyms_per_keycode = 0;
  std::vector<KeySym> keymap;
  // Keycodes without keysyms, bound in turn to characters that no key carries.
  struct Spare {
    KeyCode code = 0;
    KeySym bound = NoSymbol;
    std::chrono::steady_clock::time_point used;
  };
  std::vector<Spare> spares;
  size_t next_spare = 0;
  bool spares_bound = false;
  X11Desktop::IdleClock idle_clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point last_spare_use;

  explicit Impl(const Charset& c) : charset(c) {}

  // The window in a WINDOW property, or 0.
  Window WindowProperty(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
      value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return value;
  }

  bool HasProperty(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType,
                                       &type, &format, &count, &after, &data) == Success &&
                    type != 0;
    if (data != nullptr) XFree(data);
    return ok;
  }

  // Whether a running window manager (its check window alive and pointing to itself) announces
  // _NET_ACTIVE_WINDOW. Asked each time: a manager can come or go while the program runs.
  bool ManagerActivates() {
    const Window check = WindowProperty(root, net_supporting_wm_check);
    if (check == 0 || WindowProperty(check, net_supporting_wm_check) != check) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, root, net_supported, 0, 4096, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* atoms = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == net_active_window;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  // The managed window (the one with WM_STATE) at or above window, else the ancestor that is a
  // child of the root, which is the top-level window when no manager runs.
  Window TopLevelOf(Window window) {
    Window top = 0;
    for (Window w = window; w != 0 && w != root;) {
      if (HasProperty(w, wm_state)) return w;
      top = w;
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(display, w, &root_return, &parent, &children, &n) == 0) break;
      if (children != nullptr) XFree(children);
      w = parent;
    }
    return top;
  }

  bool Eligible(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    return attributes.map_state == IsViewable && attributes.override_redirect == False &&
           attributes.c_class == InputOutput;
  }

  // The value of a 32-bit CARDINAL property, or nullopt.
  std::optional<unsigned long> CardinalProperty(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count == 1) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
  }

  // Walks the tree below window in stacking order (bottom to top), collecting the viewable
  // top-level windows whose _NET_WM_PID is one of pids. libxdo's own search keeps the atom of
  // the first X server it met in a static, which is wrong for any later connection.
  void CollectWindowsOf(Window window, const std::set<unsigned long>& pids,
                        std::vector<Window>& found) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root_return, &parent, &children, &n) == 0) return;
    for (unsigned int i = 0; i < n; ++i) {
      const Window child = children[i];
      const std::optional<unsigned long> pid = CardinalProperty(child, net_wm_pid);
      if (pid && pids.count(*pid) != 0 && Eligible(child) && TopLevelOf(child) == child) {
        found.push_back(child);
      } else {
        CollectWindowsOf(child, pids, found);
      }
    }
    if (children != nullptr) XFree(children);
  }

  std::vector<Window> WindowsOf(int64_t process_id) {
    std::vector<Window> windows;
    CollectWindowsOf(root, ProcessTree(static_cast<unsigned long>(process_id)), windows);
    return windows;
  }

  Window ActiveWindow() { return WindowProperty(root, net_active_window); }

  // Asks the window manager to activate window, as a pager would (source 2), which managers
  // grant without their focus-stealing rules.
  void RequestActivation(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = net_active_window;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(display);
  }

  void ReadKeyboardMap() {
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    const int count = max_keycode - min_keycode + 1;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count,
                                      &keysyms_per_keycode);
    if (map == nullptr || keysyms_per_keycode <= 0) return;
    keymap.assign(map, map + static_cast<size_t>(count) * keysyms_per_keycode);
    XFree(map);
    for (int k = 0; k < count && spares.size() < kMaxSpareKeycodes; ++k) {
      bool empty = true;
      for (int i = 0; i < keysyms_per_keycode && empty; ++i) {
        empty = keymap[static_cast<size_t>(k * keysyms_per_keycode + i)] == NoSymbol;
      }
      if (empty) spares.push_back(Spare{static_cast<KeyCode>(min_keycode + k), NoSymbol, {}});
    }
  }

  // Whether a key of the map types symbol, alone or with Shift: libxdo sends those.
  bool OnAKey(KeySym symbol) const {
    if (keysyms_per_keycode <= 0) return false;
    const size_t per = static_cast<size_t>(keysyms_per_keycode);
    for (size_t at = 0; at < keymap.size(); at += per) {
      if (keymap[at] == symbol || (per > 1 && keymap[at + 1] == symbol)) return true;
    }
    return false;
  }

  void FakeKey(KeySym symbol, bool press) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code != 0) XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
  }

  // Types a character that no key carries on a spare keycode bound to it. libxdo binds one
  // scratch keycode anew for every character, and a program that reads the map after the next
  // binding then sees the next character; spares taken in turn keep each binding in place.
  void TypeOnSpare(KeySym symbol, uint8_t modifiers) {
    if (spares.empty()) {
      // A keyboard map without a free keycode: libxdo's own binding is the only way left.
      std::string utf8;
      AppendUtf8(utf8, static_cast<char32_t>(symbol & 0xFFFFFF));
      xdo_enter_text_window(xdo, CURRENTWINDOW, utf8.c_str(), kKeyDelayMicroseconds);
      return;
    }
    Spare* spare = nullptr;
    for (Spare& s : spares) {
      if (s.bound == symbol) spare = &s;
    }
    if (spare == nullptr) {
      spare = &spares[next_spare];
      next_spare = (next_spare + 1) % spares.size();
      const auto since = std::chrono::steady_clock::now() - spare->used;
      if (spare->bound != NoSymbol && since < kRebindGap)
        std::this_thread::sleep_for(kRebindGap - since);
      KeySym levels[] = {symbol, symbol};
      XChangeKeyboardMapping(display, spare->code, 2, levels, 1);
      XSync(display, False);
      spare->bound = symbol;
    }
    if ((modifiers & kShiftModifier) != 0) FakeKey(XK_Shift_L, true);
    if ((modifiers & kCtrlModifier) != 0) FakeKey(XK_Control_L, true);
    if ((modifiers & kAltModifier) != 0) FakeKey(XK_Alt_L, true);
    XTestFakeKeyEvent(display, spare->code, True, CurrentTime);
    XTestFakeKeyEvent(display, spare->code, False, CurrentTime);
    if ((modifiers & kAltModifier) != 0) FakeKey(XK_Alt_L, false);
    if ((modifiers & kCtrlModifier) != 0) FakeKey(XK_Control_L, false);
    if ((modifiers & kShiftModifier) != 0) FakeKey(XK_Shift_L, false);
    XFlush(display);
    spare->used = std::chrono::steady_clock::now();
    spares_bound = true;
    last_spare_use = idle_clock();
    std::this_thread::sleep_for(std::chrono::microseconds(kKeyDelayMicroseconds));
  }

  void ReleaseSparesWhenIdle() {
    if (!spares_bound) return;
    if (idle_clock() - last_spare_use < kReleaseAfter) return;
    ReleaseSpares();
  }

  void ReleaseSpares() {
    spares_bound = false;
    for (Spare& s : spares) {
      if (s.bound == NoSymbol) continue;
      KeySym none[] = {NoSymbol};
      XChangeKeyboardMapping(display, s.code, 1, none, 1);
      s.bound = NoSymbol;
    }
    XSync(display, False);
  }

  Window FocusedTopLevel() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot) {
      // The focus follows the pointer: the window under it gets the keys.
      Window root_return = 0;
      Window child = 0;
      int x = 0;
      int y = 0;
      int wx = 0;
      int wy = 0;
      unsigned int mask = 0;
      if (!XQueryPointer(display, root, &root_return, &child, &x, &y, &wx, &wy, &mask)) return 0;
      focus = child;
    }
    if (focus == 0 || focus == root) return 0;
    return TopLevelOf(focus);
  }

  // UTF-8 bytes of the window's title.
  std::string TitleUtf8(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    bool have = false;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 4096, False, utf8_string, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && type == utf8_string && format == 8) {
      title.assign(reinterpret_cast<const char*>(data), count);
      have = true;
    }
    if (data != nullptr) XFree(data);
    if (have) return title;

    XTextProperty text{};
    if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) return {};
    const std::string_view bytes(reinterpret_cast<const char*>(text.value), text.nitems);
    if (text.encoding == XA_STRING) {
      title = Latin1ToUtf8(bytes);
    } else if (text.encoding == utf8_string) {
      title.assign(bytes);
    } else {
      char** list = nullptr;
      int n = 0;
      if (Xutf8TextPropertyToTextList(display, &text, &list, &n) >= Success && list != nullptr) {
        for (int i = 0; i < n; ++i) title += list[i];
        XFreeStringList(list);
      }
    }
    XFree(text.value);
    return title;
  }
};

X11Desktop::X11Desktop(const Charset& charset) : impl_(std::make_unique<Impl>(charset)) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    throw DesktopError(std::string("X サーバーに接続できません [") + (name ? name : "") + "]");
  }
  impl_->xdo = xdo_new_with_opened_display(display, nullptr, 1);
  if (impl_->xdo == nullptr) {
    XCloseDisplay(display);
    throw DesktopError("libxdo を初期化できません");
  }
  impl_->xdo->quiet = 1;
  impl_->display = display;
  impl_->root = DefaultRootWindow(display);
  own_display = display;
  previous_handler = XSetErrorHandler(IgnoreOwnErrors);
  impl_->net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  impl_->net_supported = XInternAtom(display, "_NET_SUPPORTED", False);
  impl_->net_supporting_wm_check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  impl_->net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  impl_->utf8_string = XInternAtom(display, "UTF8_STRING", False);
  impl_->wm_state = XInternAtom(display, "WM_STATE", False);
  impl_->net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  impl_->ReadKeyboardMap();
}

X11Desktop::~X11Desktop() {
  impl_->ReleaseSpares();
  XSetErrorHandler(previous_handler);
  own_display = nullptr;
  xdo_free(impl_->xdo);
}

void X11Desktop::SetIdleClock(IdleClock now) { impl_->idle_clock = std::move(now); }

int64_t X11Desktop::Start(std::string_view command_line_utf8) {
  return impl_->processes.Start(command_line_utf8);
}

std::optional<int> X11Desktop::ExitCode(int64_t process_id) {
  impl_->ReleaseSparesWhenIdle();
  return impl_->processes.ExitCode(process_id);
}

bool X11Desktop::Activate(int64_t process_id) {
  impl_->ReleaseSparesWhenIdle();
  if (process_id <= 0) return false;
  const std::vector<Window> windows = impl_->WindowsOf(process_id);
  if (windows.empty()) return false;
  const Window window = windows.back();
  if (impl_->ManagerActivates()) {
    impl_->RequestActivation(window);
    const auto limit = std::chrono::steady_clock::now() + kActivationLimit;
    while (impl_->ActiveWindow() != window && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(kActivationPoll);
    }
  } else {
    xdo_raise_window(impl_->xdo, window);
    XSetInputFocus(impl_->display, window, RevertToParent, CurrentTime);
    XSync(impl_->display, False);
  }
  return true;
}

intptr_t X11Desktop::ForegroundWindow() {
  impl_->ReleaseSparesWhenIdle();
  Window window = 0;
  if (impl_->ManagerActivates()) window = impl_->ActiveWindow();
  if (window == 0) window = impl_->FocusedTopLevel();
  return static_cast<intptr_t>(window);
}

std::string X11Desktop::WindowTitle(intptr_t window) {
  if (window == 0) return {};
  std::string title = impl_->charset.Utf8ToSJis(impl_->TitleUtf8(static_cast<Window>(window)));
  if (const size_t nul = title.find('\0'); nul != std::string::npos) title.resize(nul);
  return CutAtCharacter(std::move(title), kTitleLimit);
}

void X11Desktop::SendKeys(std::span<const KeyAction> keys) {
  for (const KeyAction& key : keys) {
    std::string name;
    if (key.named) {
      if (const char* named = NamedKeySym(key.key)) name = named;
    } else if (const KeySym symbol = CharacterKeySym(key.character); symbol == NoSymbol) {
      continue;
    } else if (!impl_->OnAKey(symbol)) {
      impl_->TypeOnSpare(symbol, key.modifiers);
      continue;
    } else if (const char* on_key = XKeysymToString(symbol)) {
      name = on_key;  // "plus", "a": names that the sequence reader takes back to the keysym
    }
    if (name.empty()) continue;
    std::string sequence;
    if ((key.modifiers & kShiftModifier) != 0) sequence += "shift+";
    if ((key.modifiers & kCtrlModifier) != 0) sequence += "ctrl+";
    if ((key.modifiers & kAltModifier) != 0) sequence += "alt+";
    sequence += name;
    xdo_send_keysequence_window(impl_->xdo, CURRENTWINDOW, sequence.c_str(), kKeyDelayMicroseconds);
  }
  XFlush(impl_->display);
}

void X11Desktop::Sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace norvex
