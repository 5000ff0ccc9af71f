// The browser fetch's two untrapped ends, a browser that never shows the guide's page and a
// browser command that cannot be started, end the program through the exit sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "shell/form1.h"
#include "tests/support/database_doubles.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/platform_charset.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::BlankDatabase;
using testing::FakeDesktop;
using testing::SetClock;
using testing::TestWindow;

class Form1BrowserTest : public ::testing::Test {
 protected:
  Form1BrowserTest() { environment_.variables["HOME"] = dir_.path().string(); }

  // Starts the program with a browser command, clicks the batch button and returns the exit
  // status and the lines of the log file.
  int RunToTheEnd(std::vector<std::u16string>& file_lines) {
    testing::WriteFile(dir_ / "norvex.ini", charset_.Utf8ToSJis("site=http://guide.test\r\n"
                                                                "kick=nosuchbrowser --new\r\n"
                                                                "kickw=ab 00:00 0 cd 00:00\r\n"
                                                                "kicks=^s,fnam,~,\r\n"
                                                                "2xx 局A,0101\r\n"));
    form_.Load();
    int status = -1;
    try {
      window_.Click(Control::Command1);
      ADD_FAILURE() << "the process did not end";
    } catch (const ProcessEnded& ended) {
      status = ended.status;
    }
    const std::string bytes = testing::ReadFile(dir_ / "norvex3log.txt");
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      file_lines.push_back(charset_.SJisToText(bytes.substr(start, end - start)));
    }
    return status;
  }

  testing::TempDir dir_;
  testing::WorkingDirectory cwd_{dir_.path()};
  TestWindow window_;
  testing::ScriptedDownloader downloader_{404};
  BlankDatabase database_;
  PlatformCharset charset_;
  testing::RecordingShell shell_;
  SetClock clock_{{2026, 12, 22, 9, 5, 3}};
  testing::FakeEnvironment environment_;
  FakeDesktop desktop_;
  Platform platform_{window_, downloader_, database_,    charset_,
                     shell_,  clock_,      environment_, &desktop_};
  Form1 form_{platform_};
};

TEST_F(Form1BrowserTest, TimeoutWritesTheLogAndEndsWithStatusOne) {
  desktop_.titles = {{0, u"about:blank - Mozilla Firefox"}};
  std::vector<std::u16string> file;
  EXPECT_EQ(RunToTheEnd(file), 1);
  ASSERT_EQ(window_.Messages().size(), 1u);
  EXPECT_EQ(window_.Messages()[0].text, u"timeout act_ie");
  EXPECT_EQ(window_.Messages()[0].buttons, Buttons::kOk);
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(file[file.size() - 4], u"MsgBox timeout act_ie -> OK");
  EXPECT_EQ(file[file.size() - 3], u"エラーのため終了します: timeout act_ie");
  // The browser that never showed the page does not outlive the run.
  EXPECT_EQ(file[file.size() - 2],
            u"取得のために起動したブラウザ (プロセス 4321) を終了させました");
  EXPECT_EQ(file.back(), u"End 2026/12/22 9:05:03");
  EXPECT_EQ(desktop_.Count("activate"), 100);
  EXPECT_EQ(desktop_.Count("end 4321 5000"), 1);
}

TEST_F(Form1BrowserTest, AnEndRequestDuringTheFetchEndsTheBrowserItStarted) {
  // The end request comes during the first countdown, as the front end's watch closes the
  // window at a yield.
  bool closed = false;
  window_.SetYieldHook([&] {
    if (!closed && window_.Text(Control::Text1).starts_with(u"IE待ち")) {
      closed = true;
      window_.Close();
    }
  });
  desktop_.titles = {{0, u"番組表 - テレビ王国 — Mozilla Firefox"}};
  std::vector<std::u16string> file;
  EXPECT_EQ(RunToTheEnd(file), kExitIncomplete);
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(std::count(file.begin(), file.end(),
                       u"取得のために起動したブラウザ (プロセス 4321) を終了させました"),
            1);
  EXPECT_EQ(desktop_.Count("end 4321 5000"), 1);
  EXPECT_FALSE(desktop_.running);
  EXPECT_EQ(desktop_.Count("keys %{F4}"), 0);  // the fetch went no further
  EXPECT_EQ(form_.state().browser_process, 0);
}

TEST_F(Form1BrowserTest, CommandThatCannotBeStartedIsShownLoggedAndEndsWithStatusOne) {
  desktop_.start_failure = "No such file or directory";
  std::vector<std::u16string> file;
  EXPECT_EQ(RunToTheEnd(file), 1);
  ASSERT_EQ(window_.Messages().size(), 1u);
  const std::u16string message = window_.Messages()[0].text;
  EXPECT_EQ(message.find(u"ブラウザを起動できません: "), 0u) << TextToUtf8(message);
  EXPECT_NE(message.find(u"nosuchbrowser --new \"http://guide.test/m/chart.action"),
            std::u16string::npos)
      << TextToUtf8(message);
  EXPECT_NE(message.find(u"No such file or directory"), std::u16string::npos);
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[file.size() - 2], u"エラーのため終了します: " + message);
  EXPECT_TRUE(desktop_.sent.empty());
}

}  // namespace
}  // namespace norvex
