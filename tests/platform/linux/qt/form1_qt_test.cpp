// Form1 on the Qt window: the batch button doubles as the cancel button, through the real
// message loop. (The program's QApplication is the shared one that qt_window_test.cpp registers.)

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/clock.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/form1.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

using testing::FakeEnvironment;
using testing::RecordingShell;
using testing::ScriptedDownloader;
using testing::SetClock;
using testing::TempDir;
using testing::WorkingDirectory;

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
  testing::CreateGuideDb(dir / "mAgicTV5.mdb");
  WorkingDirectory cwd(dir.path());

  FakeEnvironment environment;
  RecordingShell shell;
  SetClock clock(DateTime{2024, 5, 1, 10, 0, 0});
  IconvCharset charset;
  SqliteEngine database;
  // Every chart page holds no station column and comes after a short wait, as a download over
  // the network blocks the window for a moment.
  testing::ScriptedDownloader downloader;
  downloader.page = "<html><body><p>no chart today</p></body></html>";
  downloader.delay = std::chrono::milliseconds(5);
  QtWindow window;
  Form1 form(Platform{window, downloader, database, charset, shell, clock, environment});
  window.SetEvents(&form);
  form.Load();
  // Load logs its start, the settings and the database directory.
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
  EXPECT_EQ(downloader.calls.size(), 1u);
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_EQ(FromQt(button->text()), u"一括 D/L");
  EXPECT_EQ(window.Text(Control::Text1), u"");
  // One station step of the batch's done.
  EXPECT_EQ(window.ProgressValue(Control::ProgressBar2), 1);
  EXPECT_EQ(window.ListIndex(Control::List1), window.ItemCount(Control::List1) - 1);

  // Once it has returned, the next click runs a whole new batch.
  button->click();
  EXPECT_EQ(downloader.calls.size(), 9u);
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_EQ(window.Text(Control::Text2), u"16/16");
  window.SetEvents(nullptr);
}

// Presses a button of the message box once it is up; returns its text through the pointer.
void PressInMessageBox(QMessageBox::StandardButton press, QString* text, int tries = 200) {
  QTimer::singleShot(10, [press, text, tries] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
      if (tries > 0) PressInMessageBox(press, text, tries - 1);
      return;
    }
    *text = box->text();
    box->button(press)->click();
  });
}

TEST(Form1OnQtWindow, MenuActionDeletesOnlyAfterOk) {
  TempDir dir;
  const std::filesystem::path db = dir / "mAgicTV5.mdb";
  testing::CreateGuideDb(db);
  testing::RawDb(db).Exec(
      "INSERT INTO event (station_code, event_code, start_date) VALUES "
      "('0101', 'A', '2024-05-01 00:00:00');");
  testing::WriteFile(dir / "norvex.ini", "mdb=" + dir.path().string() + "/\r\n");
  WorkingDirectory cwd(dir.path());

  FakeEnvironment environment;
  RecordingShell shell;
  SetClock clock(DateTime{2024, 5, 1, 10, 0, 0});
  IconvCharset charset;
  SqliteEngine database(100);
  ScriptedDownloader downloader;
  QtWindow window;
  Form1 form(Platform{window, downloader, database, charset, shell, clock, environment});
  window.SetEvents(&form);
  form.Load();
  QAction* action = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "Form1") action = w->findChild<QAction*>("mnu_delallev");
  }
  ASSERT_NE(action, nullptr);
  const auto events = [&] { return testing::RawDb(db).Rows("SELECT count(*) FROM event"); };

  QString text;
  PressInMessageBox(QMessageBox::Cancel, &text);
  action->trigger();
  EXPECT_EQ(text.section(QChar(u'\n'), 0, 0),
            QString::fromUtf8("番組表から、D/Lしたデータを\u3000全て削除します。"));
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{{"1"}}));

  PressInMessageBox(QMessageBox::Ok, &text);
  action->trigger();
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{{"0"}}));
  window.SetEvents(nullptr);
}

}  // namespace
}  // namespace norvex
