// The Win32 window on a desktop (under Wine: on an X server): built from the designer's table,
// driven through window messages as a user's clicks arrive, and Command1 running a batch
// against the sample site.

#include "platform/windows/win32_window.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

// <windows.h> names these as macros; the window interface has methods of these names.
#undef MessageBox
#undef Yield

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/form1/form1_design.h"
#include "platform/windows/win32_charset.h"
#include "platform/windows/win32_system.h"
#include "platform/windows/winhttp_downloader.h"
#include "shell/form1.h"
#include "shell/window_screen.h"
#include "tests/platform/windows/tiny_http_server.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;

HWND Hwnd(const Win32Window& window, Control control) {
  return reinterpret_cast<HWND>(window.Handle(control));
}

std::vector<std::u16string> MenuBarTitles(HWND form) {
  std::vector<std::u16string> titles;
  HMENU bar = GetMenu(form);
  for (int i = 0; i < GetMenuItemCount(bar); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(bar, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    titles.emplace_back(text, text + wcslen(text));
  }
  return titles;
}

struct RecordedEvents : WindowEvents {
  std::vector<Control> clicks;
  int timers = 0;
  int resizes = 0;
  void Click(Control control) override { clicks.push_back(control); }
  void TimerFired() override { ++timers; }
  void Resized() override { ++resizes; }
  void QueryUnload() override {}
};

TEST(Win32Window, IsBuiltFromTheDesignersTable) {
  Win32Window window;
  EXPECT_EQ(window.Text(Control::Form1), kFormCaption);
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_EQ(window.Text(Control::mnu_compact), u"最適化");
  // Places in twips as designed; the inner area as designed, below the menu bar.
  EXPECT_EQ(window.Place(Control::List2), (Rect{120, 2880, 3375, 1860}));
  RECT client;
  GetClientRect(Hwnd(window, Control::Form1), &client);
  EXPECT_EQ(client.right, kInitialInnerSize.width / kTwipsPerPixel);
  EXPECT_EQ(client.bottom, kInitialInnerSize.height / kTwipsPerPixel);
  RECT button;
  GetWindowRect(Hwnd(window, Control::Command1), &button);
  EXPECT_EQ(button.right - button.left, 975 / kTwipsPerPixel);
  EXPECT_FALSE(window.Enabled(Control::Text1));
  EXPECT_FALSE(window.Enabled(Control::mnu_chaOut));
  // The debug menu is designed hidden: the bar shows it only when asked to.
  EXPECT_EQ(MenuBarTitles(Hwnd(window, Control::Form1)),
            (std::vector<std::u16string>{u"D/B操作", u"ステップ"}));
  window.SetVisible(Control::mnu_deb, true);
  window.SetChecked(Control::mnu_deblst2vis, true);
  EXPECT_EQ(MenuBarTitles(Hwnd(window, Control::Form1)).size(), 3u);
  EXPECT_TRUE(window.Checked(Control::mnu_deblst2vis));
  EXPECT_NE(GetMenuState(GetMenu(Hwnd(window, Control::Form1)),
                         static_cast<UINT>(1000 + static_cast<int>(Control::mnu_deblst2vis)),
                         MF_BYCOMMAND) &
                MF_CHECKED,
            0u);
}

TEST(Win32Window, ListsComboAndBarsHoldWhatTheCoreSets) {
  Win32Window window;
  window.AddItem(Control::List1, u"一行目");
  window.AddItem(Control::List1, u"二行目");
  window.SetItem(Control::List1, 0, u"書き換え");
  window.SetListIndex(Control::List1, 1);
  EXPECT_EQ(window.ItemCount(Control::List1), 2);
  EXPECT_EQ(window.Item(Control::List1, 0), u"書き換え");
  EXPECT_EQ(window.Text(Control::List1), u"二行目");
  EXPECT_EQ(SendMessageW(Hwnd(window, Control::List1), LB_GETCOUNT, 0, 0), 2);
  window.RemoveItem(Control::List1, 0);
  EXPECT_EQ(window.Item(Control::List1, 0), u"二行目");
  for (auto choice : {u"ALL", u"0当日のみ"}) window.AddItem(Control::Combo1, choice);
  window.SetListIndex(Control::Combo1, 1);
  EXPECT_EQ(window.Text(Control::Combo1), u"0当日のみ");
  window.SetProgressMax(Control::ProgressBar1, 500);
  window.SetProgressValue(Control::ProgressBar1, 250);
  EXPECT_EQ(SendMessageW(Hwnd(window, Control::ProgressBar1), PBM_GETPOS, 0, 0), 250);
  window.SetProgressBusy(Control::ProgressBar1, true);
  EXPECT_TRUE(window.ProgressBusy(Control::ProgressBar1));
}

TEST(Win32Window, ClicksTimerAndResizeArriveAsEvents) {
  Win32Window window;
  RecordedEvents events;
  window.SetEvents(&events);
  window.Show();
  EXPECT_GE(events.resizes, 1);
  // A click as the window system delivers it, picked up by the yield's message pump.
  PostMessageW(Hwnd(window, Control::Command1), BM_CLICK, 0, 0);
  PostMessageW(Hwnd(window, Control::Form1), WM_COMMAND,
               static_cast<WPARAM>(1000 + static_cast<int>(Control::mnu_compact)), 0);
  window.Yield();
  EXPECT_EQ(events.clicks, (std::vector<Control>{Control::Command1, Control::mnu_compact}));
  window.SetTimer(true, 10);
  const auto deadline = GetTickCount64() + 5000;
  while (events.timers == 0 && GetTickCount64() < deadline) window.Yield();
  EXPECT_EQ(events.timers, 1);
  EXPECT_FALSE(window.TimerEnabled());  // fires once per start
  const int before = events.resizes;
  SetWindowPos(Hwnd(window, Control::Form1), nullptr, 0, 0, 400, 500, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_GT(events.resizes, before);
  EXPECT_EQ(window.OuterSize().width, 400 * kTwipsPerPixel);
}

// The texts given to a message box's text control on this thread, in order, each once.
std::vector<std::u16string>* recorded_box_texts = nullptr;
LRESULT CALLBACK RecordBoxText(int code, WPARAM wparam, LPARAM lparam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && call->message == WM_SETTEXT && recorded_box_texts != nullptr &&
      GetDlgCtrlID(call->hwnd) == 0xFFFF) {
    const auto* text = reinterpret_cast<const wchar_t*>(call->lParam);
    std::u16string shown(text, text + wcslen(text));
    if (recorded_box_texts->empty() || recorded_box_texts->back() != shown) {
      recorded_box_texts->push_back(shown);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(Win32Window, AnUnansweredMessageCountsTheSecondsLeftDownAndTakesItsFirstButton) {
  Win32Window window;
  window.Show();
  // Three seconds, each counted in 20 ms.
  window.SetUnansweredTimeout(std::chrono::seconds(3), std::chrono::milliseconds(20));
  const struct {
    Buttons buttons;
    Answer expected;
    const char16_t* caption;
    const char16_t* name;
  } cases[] = {
      {Buttons::kYesNo, Answer::kYes, u"はい", u"Yes"},
      {Buttons::kOkCancel, Answer::kOk, u"OK", u"OK"},
      {Buttons::kOk, Answer::kOk, u"OK", u"OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.caption));
    window.Clear(Control::List1);
    std::vector<std::u16string> texts;
    recorded_box_texts = &texts;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordBoxText, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(window.MessageBox(u"受信に失敗しました\r終了しますか？", c.buttons), c.expected);
    UnhookWindowsHookEx(hook);
    recorded_box_texts = nullptr;
    std::vector<std::u16string> expected;
    for (const char16_t* left : {u"3", u"2", u"1"}) {
      expected.push_back(u"受信に失敗しました\r\n終了しますか？\r\n\r\n応答がなければ、あと " +
                         std::u16string(left) + u" 秒で「" + c.caption + u"」を選びます");
    }
    EXPECT_EQ(texts, expected);
    ASSERT_EQ(window.ItemCount(Control::List1), 1);
    EXPECT_EQ(window.Item(Control::List1, 0), u"MsgBox 受信に失敗しました 終了しますか？ -> " +
                                                  std::u16string(c.name) +
                                                  u" (3 秒応答がないため最初のボタン)");
  }
}

TEST(Win32Window, TheEndOfTheLogonAndRequestsFromOtherThreadsRunTheEndHandler) {
  Win32Window window;
  int ended = 0;
  window.SetEndRequestHandler([&ended] { ++ended; });
  HWND form = Hwnd(window, Control::Form1);
  // The session may end: the answer is yes, and nothing ends yet.
  EXPECT_EQ(SendMessageW(form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(ended, 0);
  SendMessageW(form, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // cancelled after all
  EXPECT_EQ(ended, 0);
  SendMessageW(form, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(Win32EndRequests::Request(), EndRequest::kLogoff);
  // A request raised on another thread (the console handler's) arrives through the queue.
  std::thread([form] { PostMessageW(form, kEndRequestMessage, 0, 0); }).join();
  window.Yield();
  EXPECT_EQ(ended, 2);
}

struct ProcessWindow {
  DWORD process_id;
  HWND found = nullptr;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM data) {
  auto* find = reinterpret_cast<ProcessWindow*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != find->process_id || !IsWindowVisible(window)) return TRUE;
  find->found = window;
  return FALSE;
}

// norvex4.exe in its window: the end of the logon stops it through its exit sequence, logged.
TEST(Norvex4Exe, TheEndOfTheLogonEndsItWithItsLogWritten) {
  testing::TempDir dir;
  fs::create_directories(dir / "epgdata");
  testing::WriteFile(dir / "epgdata" / "mAgicTV5.mdb", "guide");
  testing::WriteFile(dir / "norvex.ini", "mdb=epgdata/\r\n");
  std::wstring command_line =
      L"\"" + (fs::path(NORVEX_BINARY_DIR) / "norvex4.exe").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A driver that Wine has: without one the start-up would log the missing driver.
  SetEnvironmentVariableW(L"NORVEX_ODBC_DRIVER", L"SQLite3");
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, dir.path().c_str(), &startup, &process);
  SetEnvironmentVariableW(L"NORVEX_ODBC_DRIVER", nullptr);
  ASSERT_TRUE(started);
  CloseHandle(process.hThread);
  ProcessWindow find{process.dwProcessId};
  testing::WaitUntil([&find] {
    EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&find));
    return find.found != nullptr;
  });
  ASSERT_NE(find.found, nullptr);
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(find.found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                      &answer);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
  SendMessageTimeoutW(find.found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                      &answer);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, testing::kHangGuardMs), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 128u + 1);  // as SIGHUP at the end of a session on Linux
  Win32Charset charset;
  const std::u16string log = charset.SJisToText(testing::ReadFile(dir / "norvex3log.txt"));
  EXPECT_NE(log.find(u"終了の要求 (ログオフ) を受けました\r\nEnd "), std::u16string::npos)
      << TextToUtf8(log);
}

// A guide database that only records what is written to it.
class RecordingEngine : public DatabaseEngine {
 public:
  struct Connection : DatabaseConnection {
    explicit Connection(RecordingEngine& e) : engine(e) {}
    ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
      if (sql.starts_with("INSERT INTO event"))
        pending.push_back(std::get<std::u16string>(params[6]));
      return ExecResult::kDone;
    }
    std::vector<DbRow> Query(std::string_view, const std::vector<DbValue>&,
                             std::vector<std::string>*) override {
      return {};
    }
    void Begin() override { pending.clear(); }
    void Commit() override {
      engine.titles.insert(engine.titles.end(), pending.begin(), pending.end());
    }
    void Rollback() override { pending.clear(); }
    RecordingEngine& engine;
    std::vector<std::u16string> pending;
  };
  std::unique_ptr<DatabaseConnection> Open(const fs::path&, const std::string&) override {
    return std::make_unique<Connection>(*this);
  }
  void Compact(const fs::path&, const fs::path&, const std::string&) override {}
  std::vector<std::u16string> titles;
};

// A working folder with a guide database file and the settings of the sample site's first
// station.
void WriteSampleSettings(const testing::TempDir& dir, const testing::TinyHttpServer& site,
                         const Win32Charset& charset) {
  fs::create_directories(dir / "epgdata");
  testing::WriteFile(dir / "epgdata" / "mAgicTV5.mdb", "guide");
  const sample::SampleStation station = sample::SampleStations()[0];
  testing::WriteFile(dir / "norvex.ini",
                     charset.TextToSJis(u"site=" + AsciiToText(site.base_url()) + u"\r\nmdb=" +
                                        (dir / "epgdata").u16string() + u"\\\r\n2000" +
                                        station.name + u"," + station.code + u"\r\n"));
}

TEST(Win32Window, Command1ImportsTodayFromTheSampleSite) {
  testing::TinyHttpServer site([](const std::string& target) { return sample::Serve(target); });
  testing::TempDir dir;
  testing::WorkingDirectory cwd(dir.path());
  Win32Charset charset;
  WriteSampleSettings(dir, site, charset);

  Win32Window window;
  WinHttpDownloader downloader;
  RecordingEngine engine;
  Win32Shell shell;
  Win32Clock clock;
  testing::FakeEnvironment environment;
  Form1 form(Platform{window, downloader, engine, charset, shell, clock, environment});
  form.Load();
  window.SetListIndex(Control::Combo1, 1);  // "0当日のみ": today only
  ASSERT_TRUE(IsWindowVisible(Hwnd(window, Control::Form1)));

  // The click arrives as a user's would; the batch runs inside its handler, yielding.
  PostMessageW(Hwnd(window, Control::Command1), BM_CLICK, 0, 0);
  window.Yield();

  EXPECT_EQ(form.exit_status(), 0);
  EXPECT_EQ(window.Text(Control::Text2), u"1/8");  // the first of one station times eight days
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  ASSERT_EQ(site.Requests().size(), 1u);
  EXPECT_NE(site.Requests()[0].find("/m/chart.action?"), std::string::npos);
  const auto programmes = sample::ProgrammesOf(clock.Now(), 0);
  ASSERT_EQ(engine.titles.size(), programmes.size());
  EXPECT_EQ(engine.titles.front(), programmes.front().title);
}

// キャンセル while the page stalls: the click reaches the window while the transfer waits, and ends
// it before the server's stall does; nothing is written and no part file stays.
TEST(Win32Window, Command1AgainEndsAStalledDownloadAtOnce) {
  testing::TinyHttpServer site([](const std::string& target) { return sample::Serve(target); });
  site.SetFault(testing::TinyHttpServer::Fault::kStall, testing::kHangGuardMs);
  testing::TempDir dir;
  testing::WorkingDirectory cwd(dir.path());
  Win32Charset charset;
  WriteSampleSettings(dir, site, charset);

  Win32Window window;
  // Limits past the server's stall: only the cancel can end the transfer before the server does.
  WinHttpDownloader downloader{
      {std::chrono::seconds(15), std::chrono::seconds(600), std::chrono::seconds(600)}};
  RecordingEngine engine;
  Win32Shell shell;
  Win32Clock clock;
  testing::FakeEnvironment environment;
  Form1 form(Platform{window, downloader, engine, charset, shell, clock, environment});
  form.Load();
  window.SetListIndex(Control::Combo1, 1);  // today only
  const HWND button = Hwnd(window, Control::Command1);
  // The user's second click, once the page has stopped coming.
  std::thread user([&site, button] {
    testing::WaitUntil([&site] { return site.Stalling(); });
    PostMessageW(button, BM_CLICK, 0, 0);
  });
  PostMessageW(button, BM_CLICK, 0, 0);
  window.Yield();
  user.join();

  EXPECT_TRUE(site.Stalling()) << "the download ended only with the stall";
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_EQ(form.state().summary.days_arrived, 0);
  EXPECT_TRUE(engine.titles.empty());
  EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part"));
  site.EndStall();
}

// A batch's log, more lines than the list shows, its newest selected as a batch's end selects it:
// the window made larger, then back to its size, then smaller still, lays its list out anew each
// time (Form1's handler), and the list box shows the newest line at its bottom.
TEST(Win32Window, TheNewestLogLineStaysInViewWhenTheWindowIsMadeSmallerAgain) {
  Win32Window window;
  WinHttpDownloader downloader;
  RecordingEngine engine;
  Win32Charset charset;
  Win32Shell shell;
  Win32Clock clock;
  testing::FakeEnvironment environment;
  Form1 form(Platform{window, downloader, engine, charset, shell, clock, environment});
  window.Show();
  for (int i = 0; i < 60; ++i) {
    window.AddItem(Control::List1,
                   u"受信中 " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
  }
  window.AddItem(Control::List1, u"End");
  const int newest = window.ItemCount(Control::List1) - 1;
  window.SetListIndex(Control::List1, newest);
  const HWND form_window = Hwnd(window, Control::Form1);
  const HWND list = Hwnd(window, Control::List1);
  RECT designed;
  GetWindowRect(form_window, &designed);
  const int width = designed.right - designed.left;
  const int height = designed.bottom - designed.top;
  const int item_height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  ASSERT_GT(item_height, 0);
  RECT designed_list;
  GetClientRect(list, &designed_list);

  const struct {
    const char* name;
    int wider;
    int taller;
  } steps[] = {{"larger", 120, 300}, {"as designed", 0, 0}, {"smaller", 0, -90}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    SetWindowPos(form_window, nullptr, 0, 0, width + step.wider, height + step.taller,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    window.Yield();
    RECT client;
    GetClientRect(list, &client);
    RECT line{};
    ASSERT_NE(SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(newest),
                           reinterpret_cast<LPARAM>(&line)),
              LB_ERR);
    // Whole in view, and no more than a part of a line below it.
    EXPECT_GE(line.top, client.top);
    EXPECT_LE(line.bottom, client.bottom);
    EXPECT_LT(client.bottom - line.bottom, item_height);
  }
  RECT smallest;
  GetClientRect(list, &smallest);
  EXPECT_LT(smallest.bottom, designed_list.bottom);
}

// The dots per inch that programs started from now on lay themselves out for (under Wine: the
// prefix's LogPixels, read as each process starts), the earlier value back at the end.
class ScreenDpiSetting {
 public:
  explicit ScreenDpiSetting(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    DWORD size = sizeof earlier_;
    had_value_ = RegQueryValueExW(key_, kValue, nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(&earlier_), &size) == ERROR_SUCCESS;
    RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  ~ScreenDpiSetting() {
    if (had_value_) {
      RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&earlier_),
                     sizeof earlier_);
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }
  ScreenDpiSetting(const ScreenDpiSetting&) = delete;
  ScreenDpiSetting& operator=(const ScreenDpiSetting&) = delete;

 private:
  static constexpr wchar_t kValue[] = L"LogPixels";
  HKEY key_ = nullptr;
  DWORD earlier_ = 0;
  bool had_value_ = false;
};

constexpr char kSetDpiVariable[] = "NORVEX_TEST_SCREEN_DPI";

// A guide database that cannot be opened: the start-up check logs why.
class UnopenableEngine : public RecordingEngine {
 public:
  std::unique_ptr<DatabaseConnection> Open(const fs::path&, const std::string&) override {
    throw std::runtime_error("the guide database cannot be opened");
  }
};

// Where line index of list shows, and how much of the list the reader sees.
struct ShownLine {
  RECT line{};
  RECT client{};
};
ShownLine ShownItem(HWND list, int index) {
  ShownLine shown;
  GetClientRect(list, &shown.client);
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(&shown.line));
  return shown;
}

// The window started at the set dots per inch, run in a process of its own by the test below:
// the start-up's failure and a batch's selected lines, each whole in view when it is logged,
// however the list's height and the font's line height meet.
TEST(Win32WindowAtSetDpi, TheNewestLogLineIsWholeInTheList) {
  const char* wanted = std::getenv(kSetDpiVariable);
  if (wanted == nullptr) GTEST_SKIP() << "started by Win32Window.TheNewestLogLineIsWholeAtEveryDpi";
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(dpi, std::atoi(wanted)) << "the setting did not reach this process";

  testing::TempDir dir;
  testing::WorkingDirectory cwd(dir.path());
  Win32Charset charset;
  fs::create_directories(dir / "epgdata");
  testing::WriteFile(dir / "norvex.ini",
                     charset.TextToSJis(u"mdb=" + (dir / "epgdata").u16string() +
                                        u"\\\r\n2000ＮＨＫ総合,0101\r\n"));
  Win32Window window;
  WinHttpDownloader downloader;
  UnopenableEngine engine;
  Win32Shell shell;
  Win32Clock clock;
  testing::FakeEnvironment environment;
  Form1 form(Platform{window, downloader, engine, charset, shell, clock, environment});
  form.Load();
  window.Yield();
  const HWND list = Hwnd(window, Control::List1);
  // The window's edge hides no part of the list.
  RECT form_client;
  GetClientRect(Hwnd(window, Control::Form1), &form_client);
  RECT list_place;
  GetWindowRect(list, &list_place);
  MapWindowPoints(nullptr, Hwnd(window, Control::Form1), reinterpret_cast<POINT*>(&list_place), 2);
  EXPECT_LE(list_place.bottom, form_client.bottom);
  EXPECT_LE(list_place.right, form_client.right);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);

  // The failure is the line that start-up selected; it is longer than the list is wide.
  const int failure = window.ItemCount(Control::List1) - 1;
  const std::u16string logged = window.Item(Control::List1, failure);
  const std::wstring text(logged.begin(), logged.end());
  ASSERT_NE(text.find(L"がありません"), std::wstring::npos);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  ShownLine shown = ShownItem(list, failure);
  const LONG width = shown.client.right;
  ASSERT_GT(extent.cx, width);
  // Room for all of it, line under line, and all of that in view.
  EXPECT_GE(shown.line.bottom - shown.line.top, (extent.cx + width - 1) / width * metrics.tmHeight);
  EXPECT_GE(shown.line.top, shown.client.top);
  EXPECT_LE(shown.line.bottom, shown.client.bottom);

  // Lines logged and selected one by one, as a batch logs them: each whole at the bottom.
  for (int i = 0; i < 40; ++i) {
    LogAndSelect(window, u"受信中 " + Decimal(i));
    window.Yield();
    const int newest = window.ItemCount(Control::List1) - 1;
    SCOPED_TRACE(newest);
    shown = ShownItem(list, newest);
    EXPECT_EQ(shown.line.bottom - shown.line.top, metrics.tmHeight);
    EXPECT_GE(shown.line.top, shown.client.top);
    EXPECT_LE(shown.line.bottom, shown.client.bottom);
  }
}

TEST(Win32Window, TheNewestLogLineIsWholeAtEveryDpi) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  for (const DWORD dpi : {96u, 120u, 144u}) {
    SCOPED_TRACE(dpi);
    std::wstring command_line =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32WindowAtSetDpi.*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    {
      const ScreenDpiSetting set(dpi);
      SetEnvironmentVariableA(kSetDpiVariable, std::to_string(dpi).c_str());
      started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process);
      SetEnvironmentVariableA(kSetDpiVariable, nullptr);
      if (started) {
        ASSERT_EQ(WaitForSingleObject(process.hProcess, testing::kHangGuardMs), WAIT_OBJECT_0);
      }
    }
    ASSERT_TRUE(started);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
  }
}

}  // namespace
}  // namespace norvex
