#include "acquire/browser_fetch.h"

#include <exception>
#include <optional>
#include <vector>

#include "acquire/send_keys.h"
#include "base/path_text.h"
#include "base/text.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

constexpr char16_t kSiteTitle[] = u"テレビ王国";
constexpr char16_t kLoginTitle[] = u"ログイン";
constexpr char16_t kSecurityTitle[] = u"セキュリティ";

// The title buffer holds this many characters; a title read gives at most kTitleBytes bytes
// and a NUL, as the window system's title read into a 1000-byte buffer does.
constexpr size_t kTitleChars = 1000;
constexpr size_t kTitleBytes = 999;
constexpr int kMaxPasses = 100;

// Text of the "fnam" item of kicks, replaced by the save path.
constexpr char16_t kSavePathItem[] = u"fnam";
// Alt+F4 closes the window in front.
constexpr char16_t kCloseKeys[] = u"%{F4}";

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

// count characters from the 1-based position first; fewer (or none) where the text ends sooner.
std::u16string_view Mid(std::u16string_view text, size_t first, size_t count) {
  if (first > text.size()) return {};
  return text.substr(first - 1, count);
}

// The number written in count characters from the 1-based position first, when all of them are
// there and are decimal digits.
std::optional<int> DigitsAt(std::u16string_view text, size_t first, size_t count) {
  const std::u16string_view digits = Mid(text, first, count);
  if (digits.size() != count) return std::nullopt;
  const std::optional<int64_t> n = ReadDecimal(digits);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

// Characters 4-5, 7-8, 10, 15-16 and 18-19 of kickw.
bool KickwReadable(std::u16string_view kickw) {
  return DigitsAt(kickw, 4, 2) && DigitsAt(kickw, 7, 2) && DigitsAt(kickw, 10, 1) &&
         DigitsAt(kickw, 15, 2) && DigitsAt(kickw, 18, 2);
}

std::u16string UpToFirstNul(std::u16string_view text) {
  return std::u16string(text.substr(0, text.find(u'\0')));
}

// The guide's page, neither a login nor a security page.
bool ReadyPage(std::u16string_view title) {
  return Contains(title, kSiteTitle) && !Contains(title, kLoginTitle) &&
         !Contains(title, kSecurityTitle);
}

// Runs a step whose failure the window wait ignores.
template <typename Step>
void Ignoring(Step&& step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

// Reads the title of window into the title buffer as the window system's byte-buffer read
// does: the title's bytes and a NUL go over the start of the buffer's bytes, and what lies
// behind them stays.
void ReadTitle(const BrowserContext& ctx, intptr_t window, std::u16string& buffer) {
  std::string bytes = ctx.charset.TextToSJis(buffer);
  std::string title = window != 0 ? ctx.desktop.WindowTitle(window) : std::string();
  if (title.size() > kTitleBytes) title.resize(kTitleBytes);
  if (bytes.size() < title.size() + 1) bytes.resize(title.size() + 1, '\0');
  bytes.replace(0, title.size(), title);
  bytes[title.size()] = '\0';
  std::u16string text = ctx.charset.SJisToText(bytes);
  text.resize(kTitleChars, u' ');
  buffer = std::move(text);
}

// Sends one keystroke item; a malformed one is logged and sent as far as it could be read.
void SendItem(const BrowserContext& ctx, std::u16string_view item) {
  const ParsedKeys parsed = ParseSendKeys(item);
  if (!parsed.complete) {
    ctx.screen.Log(u"キー入力の書き方に誤りがあります (" +
                   Decimal(static_cast<int64_t>(parsed.fault_position + 1)) +
                   u" 文字目から先は送りません) [" + std::u16string(item) + u"]");
  }
  if (!parsed.keys.empty()) ctx.desktop.SendKeys(parsed.keys);
}

// Sends every item of a keystroke list ("item,item,"), each followed by a yield and the pause.
// A last item without its comma is sent like the others. With save_path, an item "fnam"
// becomes that text.
void WalkKeystrokes(const BrowserContext& ctx, std::u16string_view list, int32_t pause_ms,
                    const std::u16string* save_path) {
  size_t p = 0;
  while (p < list.size()) {
    size_t comma = list.find(u',', p);
    if (comma == std::u16string_view::npos) comma = list.size();
    std::u16string_view item = list.substr(p, comma - p);
    if (save_path != nullptr && item == kSavePathItem) item = *save_path;
    SendItem(ctx, item);
    ctx.screen.Yield();
    ctx.desktop.Sleep(pause_ms);
    p = comma + 1;
  }
}

void RemoveIfExists(const fs::path& file) {
  if (fs::exists(file)) fs::remove(file);
}

// Moves the page the browser saved to target_path, unless something else has written
// target_path meanwhile.
void TakeSavedPage(const BrowserContext& ctx, const fs::path& target_path) {
  for (const char* name : {kBrowserSaveFile, kBrowserSaveFileAppended}) {
    if (!fs::exists(name)) continue;
    if (fs::exists(target_path)) {
      ctx.screen.Log(PathToText(target_path) + u" がすでにあるため、保存されたページ " +
                     AsciiToText(name) + u" は使いません");
      return;
    }
    fs::rename(name, target_path);
    ctx.screen.Log(u"ブラウザの保存したページ " + AsciiToText(name) + u" を " +
                   PathToText(target_path) + u" にしました");
    return;
  }
}

// The browser in hand: the process started and the waits it is steered by.
struct Browser {
  int64_t process_id = 0;
  // The process is known to the desktop by its id; 0 stands for none, whose end is not waited
  // for.
  int64_t process_handle = 0;
  int32_t base_ms = 0;  // the base wait, character 10 of kickw in seconds
};

// text as one word of a command line: quoted, a double quote inside written twice.
std::u16string QuotedWord(std::u16string_view text) {
  std::u16string word = u"\"";
  for (char16_t c : text) {
    word += c;
    if (c == u'"') word += c;
  }
  return word + u"\"";
}

// Clears the way for a page saved by this fetch alone and starts kick + " " + url, the address
// one argument whatever it holds.
Browser StartBrowser(const BrowserContext& ctx, const std::string& url,
                     const fs::path& target_path) {
  const Settings& settings = ctx.state.settings;
  ctx.screen.Log(u"IE 自動起動");
  ctx.screen.MoveWindow(1, 1);
  // Only a page saved by this fetch may be taken.
  RemoveIfExists(target_path);
  RemoveIfExists(kBrowserSaveFile);
  RemoveIfExists(kBrowserSaveFileAppended);

  const std::u16string command = settings.kick + u" " + QuotedWord(Utf8ToText(url));
  if (!KickwReadable(settings.kickw)) {
    ctx.screen.Log(u"kickw= の待ち時間に読めない所があり、そこは 0 とします [" + settings.kickw +
                   u"]");
  }
  Browser browser;
  browser.base_ms = DigitsAt(settings.kickw, 10, 1).value_or(0) * 1000;
  try {
    browser.process_id = ctx.desktop.Start(TextToUtf8(command));
  } catch (const DesktopError& failure) {
    throw DesktopError(std::string("ブラウザを起動できません: ") + failure.what());
  }
  browser.process_handle = browser.process_id > 0 ? browser.process_id : 0;
  return browser;
}

// Waits until the guide's page is in front, answering login and security pages with kickl.
void WaitForGuidePage(const BrowserContext& ctx, const Browser& browser) {
  const Settings& settings = ctx.state.settings;
  for (;;) {
    ctx.state.browser_window = 0;
    const std::u16string title = WaitForBrowserWindow(ctx, browser.process_id, browser.base_ms);
    if (settings.debug_level > 0) {
      ctx.screen.LogAndSelect(u"taskid=" + Decimal(browser.process_id) + u" iewd=" +
                              Decimal(ctx.state.browser_window) + u" mywd=" +
                              Decimal(ctx.state.own_window) + u" proc=" +
                              Decimal(browser.process_handle) + u" [" + UpToFirstNul(title));
    }
    if (ReadyPage(title)) return;
    WalkKeystrokes(ctx, settings.kickl, 3 * browser.base_ms, nullptr);
  }
}

// Waits, saves the page with kicks, waits again.
void SaveGuidePage(const BrowserContext& ctx, const Browser& browser) {
  const Settings& settings = ctx.state.settings;
  CountdownWait(ctx, Mid(settings.kickw, 4, 5));
  WaitForBrowserWindow(ctx, browser.process_id, browser.base_ms);
  // The browser writes where the rename looks: the working folder, whatever folder the program
  // itself lives in.
  const std::u16string save_path = EscapeSendKeys(PathToText(fs::absolute(kBrowserSaveFile)));
  WalkKeystrokes(ctx, settings.kicks, browser.base_ms, &save_path);
  CountdownWait(ctx, Mid(settings.kickw, 15, 5));
  WaitForBrowserWindow(ctx, browser.process_id, browser.base_ms);
}

// Closes the window in front and waits for the browser's end.
void CloseBrowser(const BrowserContext& ctx, const Browser& browser) {
  SendItem(ctx, kCloseKeys);
  ctx.screen.Yield();
  ctx.desktop.Sleep(browser.base_ms);
  bool running = false;
  do {
    running = browser.process_handle != 0 && !ctx.desktop.ExitCode(browser.process_id).has_value();
    ctx.screen.Yield();
  } while (running);
}

}  // namespace

int FetchWithBrowser(const BrowserContext& ctx, const std::string& url,
                     const fs::path& target_path) {
  const Browser browser = StartBrowser(ctx, url, target_path);
  WaitForGuidePage(ctx, browser);
  SaveGuidePage(ctx, browser);
  CloseBrowser(ctx, browser);
  TakeSavedPage(ctx, target_path);
  return 0;
}

std::u16string WaitForBrowserWindow(const BrowserContext& ctx, int64_t process_id,
                                    int32_t wait_ms) {
  ScreenPort& screen = ctx.screen;
  Desktop& desktop = ctx.desktop;
  intptr_t& browser_window = ctx.state.browser_window;

  std::u16string buffer(kTitleChars, u'\0');
  if (browser_window == 0) Ignoring([&] { desktop.Sleep(5 * wait_ms); });
  // Each look: the window in front, a yield, its title into the buffer.
  auto look = [&] {
    intptr_t front = 0;
    Ignoring([&] { front = desktop.ForegroundWindow(); });
    screen.Yield();
    Ignoring([&] { ReadTitle(ctx, front, buffer); });
    return front;
  };
  for (int pass = 1;; ++pass) {
    if (pass > kMaxPasses) throw BrowserTimeout();
    if (Contains(buffer, kSecurityTitle)) return buffer;
    Ignoring([&] { desktop.Activate(process_id); });
    screen.Yield();
    Ignoring([&] { desktop.Sleep(wait_ms); });
    const intptr_t front = look();
    if (Contains(buffer, kSiteTitle)) {
      browser_window = front;
      return buffer;
    }
    if (browser_window == 0) continue;
    screen.Yield();
    Ignoring([&] { desktop.Sleep(wait_ms); });
    look();
    if (Contains(buffer, kSiteTitle)) return buffer;
  }
}

void CountdownWait(const BrowserContext& ctx, std::u16string_view wait_text) {
  ScreenPort& screen = ctx.screen;
  const auto seconds = static_cast<int16_t>(60 * DigitsAt(wait_text, 1, 2).value_or(0) +
                                            DigitsAt(wait_text, 4, 2).value_or(0));
  screen.SetPageProgressMax(seconds + 2);
  int i = 0;
  while (screen.BatchRunning()) {
    ctx.desktop.Sleep(1000);
    ++i;
    screen.ShowStatus(u"IE待ち " + Decimal(seconds - i));
    screen.ShowPageProgress(i);
    screen.Yield();
    if (i >= seconds) {
      screen.Yield();
      break;
    }
  }
}

}  // namespace norvex
