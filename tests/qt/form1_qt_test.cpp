// Form1 on the Qt window: the batch button doubles as the cancel button, through the real
// message loop. (The QApplication comes from qt_window_test.cpp's environment.)

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/iconv/iconv_charset.h"
#include "platform/qt/qt_window.h"
#include "platform/sqlite/sqlite_database.h"
#include "shell/form1.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

using testing::FakeEnvironment;
using testing::RecordingShell;
using testing::TempDir;
using testing::WorkingDirectory;

// Answers every chart page with a page that holds no station column, after a short wait, as a
// download over the network would block the window for a moment.
class ScriptedDownloader : public Downloader {
 public:
  std::vector<std::string> urls;
  int32_t Download(const std::string& url, const std::filesystem::path& file) override {
    urls.push_back(url);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    testing::WriteFile(file, "<html><body><p>no chart today</p></body></html>");
    return 0;
  }
};

std::u16string FromQt(const QString& text) { return text.toStdU16String(); }

QPushButton* Command1Button() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "Form1") return w->findChild<QPushButton*>("Command1");
  }
  return nullptr;
}

TEST(Form1OnQtWindow, SecondClickDuringTheBatchsYieldCancelsIt) {
  TempDir dir;
  testing::WriteFile(dir / "norvex.ini",
                     "deb=0\r\nmdb=" + dir.path().string() +
                         "/\r\nsite=http://127.0.0.1:9\r\n2   NHK,0101\r\n2   ETV,0102\r\n");
  WorkingDirectory cwd(dir.path());

  FakeEnvironment environment;
  RecordingShell shell;
  SetClock clock(DateTime{2024, 5, 1, 10, 0, 0});
  IconvCharset charset;
  SqliteEngine database;
  ScriptedDownloader downloader;
  QtWindow window;
  Form1 form(Platform{window, downloader, database, charset, shell, clock, environment});
  window.SetEvents(&form);
  form.Load();
  ASSERT_GT(window.ItemCount(Control::List1), 0) << "Load logged nothing";
  ASSERT_EQ(window.Text(Control::Combo1), u"ALL");
  QPushButton* button = Command1Button();
  ASSERT_NE(button, nullptr);

  // The second click waits in the queue until the batch yields to the message loop.
  std::u16string caption_in_batch;
  std::u16string caption_after_cancel;
  QTimer::singleShot(0, button, [&] {
    caption_in_batch = window.Text(Control::Command1);
    button->click();
    caption_after_cancel = FromQt(button->text());
  });
  button->click();

  EXPECT_EQ(caption_in_batch, u"キャンセル");
  EXPECT_EQ(caption_after_cancel, u"一括 D/L");
  // "ALL" is eight days; the cancel ended the batch after the first day's first station.
  EXPECT_EQ(downloader.urls.size(), 1u);
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_EQ(FromQt(button->text()), u"一括 D/L");
  EXPECT_EQ(window.Text(Control::Text1), u"");
  EXPECT_EQ(window.ProgressValue(Control::ProgressBar2), 0);
  EXPECT_EQ(window.ListIndex(Control::List1), window.ItemCount(Control::List1) - 1);

  // Once it has returned, the next click runs a whole new batch.
  button->click();
  EXPECT_EQ(downloader.urls.size(), 9u);
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_EQ(window.Text(Control::Text2), u"16/16");
  window.SetEvents(nullptr);
}

}  // namespace
}  // namespace norvex
