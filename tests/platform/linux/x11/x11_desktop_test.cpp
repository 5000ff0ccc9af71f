// The X11 desktop on an X server of the test's own, with a window manager and without: the
// stand-in browser's window is found by its process, activated, read and driven by keystrokes.

#include "platform/linux/x11/x11_desktop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "base/text.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "tests/platform/linux/x11/x_server.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::XServer;

const std::string kBrowser = std::string(NORVEX_BINARY_DIR) + "/norvex_standin_browser";
constexpr char kPageTitle[] = "番組表 2026/12/23 - テレビ王国";

std::vector<KeyAction> Keys(std::u32string_view text, uint8_t modifiers = 0) {
  std::vector<KeyAction> keys;
  for (char32_t c : text) keys.push_back(KeyAction{false, NamedKey::kEnter, c, modifiers});
  return keys;
}

KeyAction Named(NamedKey key, uint8_t modifiers = 0) { return KeyAction{true, key, 0, modifiers}; }

NamedKey F4() { return static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + 3); }

std::u32string Utf32(const std::string& utf8) {
  std::u32string out;
  for (char16_t c : Utf8ToText(utf8)) out.push_back(c);
  return out;
}

class X11DesktopTest : public ::testing::TestWithParam<XServer::Manager> {
 protected:
  void SetUp() override {
    if (!XServer::Installed(GetParam())) GTEST_SKIP() << "Xvfb or openbox is not installed";
    server_ = std::make_unique<XServer>(GetParam());
    setenv("DISPLAY", server_->display().c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    desktop_ = std::make_unique<X11Desktop>(charset_);
    site_ = std::make_unique<HttpServer>([this](const std::string&) {
      return std::optional<HttpServer::Response>(HttpServer::Response{200, page_});
    });
  }

  void TearDown() override {
    if (HasFailure() && fs::exists(notes_.path() / "notes")) {
      std::fprintf(stderr, "--- browser notes\n%s", ReadFile(notes_.path() / "notes").c_str());
    }
    for (int64_t pid : started_) {
      if (desktop_->ExitCode(pid) == std::nullopt) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        WaitUntil([&] { return desktop_->ExitCode(pid).has_value(); });
      }
    }
  }

  // The browser's own process (the shell execs it), its notes of what it saw kept in a file.
  int64_t StartBrowser(const std::string& options) {
    const int64_t pid =
        desktop_->Start("sh -c \"exec " + kBrowser + " " + options + " " + site_->base_url() +
                        "/chart 2>>" + notes_.path().string() + "/notes\"");
    started_.push_back(pid);
    return pid;
  }

  // Whether the browser has noted the line.
  bool Noted(const std::string& line) const {
    const fs::path notes = notes_.path() / "notes";
    return fs::exists(notes) &&
           ReadFile(notes).find("standin: " + line + "\n") != std::string::npos;
  }

  // The code page 932 title of the window in front once it reads want.
  bool FrontTitleBecomes(const std::string& want_utf8) {
    const std::string want = charset_.Utf8ToSJis(want_utf8);
    return WaitUntil([&] { return desktop_->WindowTitle(desktop_->ForegroundWindow()) == want; });
  }

  std::string FrontTitle() {
    return TextToUtf8(charset_.SJisToText(desktop_->WindowTitle(desktop_->ForegroundWindow())));
  }

  IconvCharset charset_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<X11Desktop> desktop_;
  std::unique_ptr<HttpServer> site_;
  std::string page_ =
      std::string("<html><head><title>") + kPageTitle + "</title></head><body>番組</body></html>\n";
  std::vector<int64_t> started_;
  TempDir notes_;
  // The time that the release of idle spare keycodes sees, when a test sets it.
  std::chrono::steady_clock::time_point now_{};
};

TEST_P(X11DesktopTest, FindsTheBrowserByItsProcessSavesThePageByKeysAndClosesIt) {
  const int64_t pid = StartBrowser("");
  ASSERT_TRUE(WaitUntil([&] { return desktop_->Activate(pid); }));
  ASSERT_TRUE(FrontTitleBecomes(kPageTitle)) << FrontTitle();

  // A path with characters that are keys of their own only with Shift, and Japanese ones that
  // no key of the keyboard map carries.
  TempDir dir;
  const fs::path target = dir / "東京の番組表を録画する予定です（テレビ王国）保存 +%~^(1){x}.htm";
  std::vector<KeyAction> keys = Keys(U"s", kCtrlModifier);
  desktop_->SendKeys(keys);
  ASSERT_TRUE(FrontTitleBecomes("名前を付けて保存")) << FrontTitle();
  keys = Keys(Utf32(target.string()));
  keys.push_back(Named(NamedKey::kEnter));
  desktop_->SendKeys(keys);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(target); })) << "no file " << target;
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(target) == page_; }));

  ASSERT_TRUE(desktop_->Activate(pid));
  ASSERT_TRUE(FrontTitleBecomes(kPageTitle)) << FrontTitle();
  const KeyAction alt_f4[] = {Named(F4(), kAltModifier)};
  desktop_->SendKeys(alt_f4);
  std::optional<int> code;
  EXPECT_TRUE(WaitUntil([&] { return (code = desktop_->ExitCode(pid)).has_value(); }));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(desktop_->Activate(pid));
}

TEST_P(X11DesktopTest, TypesAJapaneseLoginAndSeesTheTitleChange) {
  desktop_->SetIdleClock([this] { return now_; });
  const int64_t pid = StartBrowser("--login 録画ユーザー");
  ASSERT_TRUE(WaitUntil([&] { return desktop_->Activate(pid); }));
  ASSERT_TRUE(FrontTitleBecomes("ログイン - テレビ王国")) << FrontTitle();
  // A wrong answer, shifted letters included, keeps the login page.
  std::vector<KeyAction> keys = Keys(U"rokuga", kShiftModifier);
  keys.push_back(Named(NamedKey::kEnter));
  desktop_->SendKeys(keys);
  ASSERT_TRUE(WaitUntil([&] { return Noted("login typed: [ROKUGA]"); }));
  EXPECT_EQ(FrontTitle(), "ログイン - テレビ王国");
  keys = Keys(U"録画ユーザー");
  keys.push_back(Named(NamedKey::kEnter));
  desktop_->SendKeys(keys);
  EXPECT_TRUE(FrontTitleBecomes(kPageTitle)) << FrontTitle();
  // The keycodes lent to the characters are given back once the keys have been idle for 1.5 s.
  const unsigned long kRoku = 0x01000000ul | U'録';
  EXPECT_TRUE(testing::KeyboardMapCarries(server_->display(), kRoku));
  now_ += std::chrono::milliseconds(1499);
  desktop_->ForegroundWindow();
  EXPECT_TRUE(testing::KeyboardMapCarries(server_->display(), kRoku));
  now_ += std::chrono::milliseconds(1);
  desktop_->ForegroundWindow();
  EXPECT_FALSE(testing::KeyboardMapCarries(server_->display(), kRoku));
}

TEST_P(X11DesktopTest, ALongTitleIsCutAt999BytesOnAWholeCharacter) {
  std::string title = "ab";
  for (int i = 0; i < 600; ++i) title += "番";
  const int64_t pid = StartBrowser("--title " + title);
  ASSERT_TRUE(WaitUntil([&] { return desktop_->Activate(pid); }));
  std::string want = "ab";
  for (int i = 0; i < 498; ++i) want += "番";
  ASSERT_TRUE(FrontTitleBecomes(want)) << FrontTitle();
  EXPECT_EQ(desktop_->WindowTitle(desktop_->ForegroundWindow()).size(), 998u);
  EXPECT_EQ(desktop_->WindowTitle(0), "");
}

TEST_P(X11DesktopTest, TheWindowOfABrowserThatALauncherRunsAsItsChildCounts) {
  // The shell stays the parent: the command after the browser keeps it from exec'ing it.
  const int64_t launcher =
      desktop_->Start("sh -c \"" + kBrowser + " " + site_->base_url() + "/chart; exit 3\"");
  started_.push_back(launcher);
  ASSERT_TRUE(WaitUntil([&] { return desktop_->Activate(launcher); }));
  ASSERT_TRUE(FrontTitleBecomes(kPageTitle)) << FrontTitle();
  const KeyAction alt_f4[] = {Named(F4(), kAltModifier)};
  desktop_->SendKeys(alt_f4);
  std::optional<int> code;
  EXPECT_TRUE(WaitUntil([&] { return (code = desktop_->ExitCode(launcher)).has_value(); }));
  EXPECT_EQ(code, 3);
}

TEST_P(X11DesktopTest, AProcessWithoutAWindowCannotBeActivated) {
  const int64_t pid = desktop_->Start("sleep 2");
  started_.push_back(pid);
  EXPECT_FALSE(desktop_->Activate(pid));
  EXPECT_EQ(desktop_->ExitCode(pid), std::nullopt);
  EXPECT_FALSE(desktop_->Activate(0));
}

INSTANTIATE_TEST_SUITE_P(Managers, X11DesktopTest,
                         ::testing::Values(XServer::Manager::kOpenbox, XServer::Manager::kNone),
                         [](const ::testing::TestParamInfo<XServer::Manager>& param) {
                           return param.param == XServer::Manager::kOpenbox ? "Openbox"
                                                                            : "NoWindowManager";
                         });

}  // namespace
}  // namespace norvex
