// Form1 on an X server with a window manager, captured as the user sees it: the lists end where
// the progress bars end and a designed margin above the bottom from the first Resize on, Combo1
// shows the start of its text, its drop-down shows whole choices. The captures are kept in
// screenshots/ of the build folder for a look.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/text.h"
#include "guidedb/guide_connection.h"
#include "guidedb/guide_schema.h"
#include "platform/api/clock.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/sqlite/guide_file.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/form1.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/platform_charset.h"
#include "tests/support/qt_application.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

using testing::FakeEnvironment;
using testing::RecordingShell;
using testing::SetClock;
using testing::TempDir;
using testing::WorkingDirectory;

// Runs the event loop until done() holds, for at most timeout_ms (a guard against a hang: on a
// loaded machine the window manager frames the window late).
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = testing::kHangGuardMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeout_ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return done();
}
void Settle(int ms) {
  SpinUntil([] { return false; }, ms);
}

// Whether a window manager has announced itself on the root window.
bool WindowManagerRunning() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  const char name[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
  bool running = false;
  if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    running = property != nullptr && xcb_get_property_value_length(property) > 0;
    free(property);
  }
  free(atom);
  xcb_disconnect(c);
  return running;
}

// The application on the X server of under_window_manager.sh, once its window manager is up.
class ScreenEnvironment : public testing::QtApplicationEnvironment {
 public:
  void SetUp() override {
    ASSERT_NE(qgetenv("DISPLAY"), QByteArray()) << "run under tests/screen/under_window_manager.sh";
    QtApplicationEnvironment::SetUp();
    ASSERT_EQ(QApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(SpinUntil(WindowManagerRunning)) << "no window manager came up";
  }
};
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

QMainWindow* FormWidget() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<QMainWindow*>(w); form && form->objectName() == "Form1") {
      return form;
    }
  }
  return nullptr;
}

void Save(const QImage& image, const std::string& name) {
  const QString dir = QStringLiteral(NORVEX_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  image.save(dir + "/" + QString::fromStdString(name) + ".png");
}

// Scanning from (x, y) by (dx, dy), the first pixel that differs from the one at the start: the
// start lies in the window's empty background.
QPoint FirstEdge(const QImage& image, QPoint at, QPoint step) {
  const QRgb background = image.pixel(at);
  for (QPoint p = at; image.rect().contains(p); p += step) {
    if (image.pixel(p) != background) return p;
  }
  return {-1, -1};
}

// Form1 started from its settings file on the Qt window, as the program starts it.
class ShownForm {
 public:
  explicit ShownForm(int debug_level) : cwd_(dir_.path()) {
    testing::WriteFile(dir_ / "norvex.ini", "deb=" + std::to_string(debug_level) +
                                                "\r\nmdb=" + dir_.path().string() +
                                                "/\r\nsite=http://127.0.0.1:9\r\n2   NHK,0101\r\n");
    form_ = std::make_unique<Form1>(
        Platform{window_, downloads_, database_, charset_, shell_, clock_, environment_});
    window_.SetEvents(form_.get());
    form_->Load();
  }
  ~ShownForm() { window_.SetEvents(nullptr); }
  QtWindow& window() { return window_; }

 private:
  TempDir dir_;
  WorkingDirectory cwd_;
  FakeEnvironment environment_;
  RecordingShell shell_;
  SetClock clock_{DateTime{2024, 5, 1, 10, 0, 0}};
  PlatformCharset charset_;
  SqliteEngine database_;
  testing::ScriptedDownloader downloads_{1};
  QtWindow window_;
  std::unique_ptr<Form1> form_;
};

TEST(Form1OnTheScreen, ListsEndWithTheProgressBarsAndAboveTheBottomFromTheFirstResize) {
  struct Case {
    int debug_level;
    const char* filling_list;  // the list that reaches down to the bottom margin
    int filling_height;        // its designed height in pixels at the first Resize
  };
  // With bit 4 List2 shows and keeps its designed 1860 twips; without it List1 takes its place.
  for (const Case& c : {Case{4, "List2", 124}, Case{0, "List1", 228}}) {
    SCOPED_TRACE(c.filling_list);
    ShownForm shown(c.debug_level);
    QMainWindow* form = FormWidget();
    ASSERT_NE(form, nullptr);
    // The manager's frame is drawn around the window: the case of a desktop.
    ASSERT_TRUE(SpinUntil([&] { return form->frameGeometry().size() != form->size(); }));
    Settle(300);

    QWidget* inner = form->centralWidget();
    auto* list = inner->findChild<QListWidget*>(c.filling_list);
    auto* list1 = inner->findChild<QListWidget*>("List1");
    auto* bar = inner->findChild<QProgressBar*>("ProgressBar1");
    ASSERT_TRUE(list && list1 && bar);
    EXPECT_EQ(list->height(), c.filling_height);

    const QImage shot = form->screen()->grabWindow(form->winId()).toImage();
    Save(shot, "form1-deb" + std::to_string(c.debug_level));
    ASSERT_EQ(shot.size(), form->size());
    const QPoint origin = inner->mapTo(form, QPoint(0, 0));
    const int right = shot.width() - 2;  // inside the right margin
    const QPoint list_edge =
        FirstEdge(shot, QPoint(right, origin.y() + list->geometry().center().y()), QPoint(-1, 0));
    const QPoint bar_edge =
        FirstEdge(shot, QPoint(right, origin.y() + bar->geometry().center().y()), QPoint(-1, 0));
    EXPECT_EQ(list_edge.x(), bar_edge.x()) << "the list and the progress bar end apart";
    EXPECT_EQ(list_edge.x(), origin.x() + bar->geometry().right());
    // Under the list: the designed margin of 105 twips, and no blank band.
    const int bottom = origin.y() + inner->height() - 1;
    const QPoint list_bottom =
        FirstEdge(shot, QPoint(origin.x() + list->geometry().center().x(), bottom), QPoint(0, -1));
    EXPECT_EQ(bottom - list_bottom.y(), 7);
    EXPECT_EQ(list_bottom.y(), origin.y() + list->geometry().bottom());

    // A log line longer than the list gets no scroll bar that nobody can use.
    QtWindow& window = shown.window();
    window.AddItem(Control::List1, std::u16string(200, u'長'));
    Settle(100);
    EXPECT_FALSE(list1->horizontalScrollBar()->isVisible());
  }
}

// The rows of the image whose pixels, across at least `share` of the rectangle's width, differ
// from the background at the rectangle's top-left corner: where a line of solid glyphs is drawn.
std::vector<int> SolidRows(const QImage& image, const QRect& within, double share) {
  const QRgb background = image.pixel(within.topLeft());
  std::vector<int> rows;
  for (int y = within.top(); y <= within.bottom(); ++y) {
    int inked = 0;
    for (int x = within.left(); x <= within.right(); ++x) {
      if (image.pixel(x, y) != background) ++inked;
    }
    if (inked >= share * within.width()) rows.push_back(y);
  }
  return rows;
}

TEST(Form1OnTheScreen, TheNewestLogLineStaysInViewWhenTheWindowIsMadeSmallerAgain) {
  ShownForm shown(0);
  QtWindow& window = shown.window();
  QMainWindow* form = FormWidget();
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return form->frameGeometry().size() != form->size(); }));
  auto* list = form->findChild<QListWidget*>("List1");
  ASSERT_NE(list, nullptr);
  // A batch's log, more lines than the list shows, the newest one of solid squares and selected
  // as the end of a batch selects it.
  for (int i = 0; i < 60; ++i) {
    window.AddItem(Control::List1,
                   u"受信中 " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
  }
  window.AddItem(Control::List1, std::u16string(40, u'■'));
  window.SetListIndex(Control::List1, window.ItemCount(Control::List1) - 1);
  const QSize designed = form->size();
  const int designed_list_height = list->height();

  struct Step {
    const char* name;
    QSize size;
  };
  for (const Step& step : {Step{"larger", designed + QSize(120, 300)}, Step{"smaller", designed},
                           Step{"smallest", designed - QSize(0, 90)}}) {
    SCOPED_TRACE(step.name);
    const int before = list->height();
    form->resize(step.size);
    ASSERT_TRUE(SpinUntil([&] { return list->height() != before; })) << "the list kept its size";
    Settle(200);
    const QImage shot = form->screen()->grabWindow(form->winId()).toImage();
    Save(shot, std::string("form1-log-") + step.name);
    // The viewport of the list in the capture, less a pixel of margin on each side.
    const QRect viewport(list->viewport()->mapTo(form, QPoint(0, 0)), list->viewport()->size());
    const QRect inside = viewport.adjusted(1, 1, -1, -1);
    const std::vector<int> newest = SolidRows(shot, inside, 0.5);
    ASSERT_FALSE(newest.empty()) << "the newest line is not in view";
    // It is the lowest line drawn: nothing of the list is left below it.
    const int line_height = list->visualItemRect(list->item(0)).height();
    EXPECT_LE(inside.bottom() - newest.back(), line_height);
  }
  EXPECT_LT(list->height(), designed_list_height);
}

TEST(Form1OnTheScreen, Combo1ShowsTheStartOfItsTextAndWholeChoices) {
  ShownForm shown(0);
  QtWindow& window = shown.window();
  QMainWindow* form = FormWidget();
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return form->frameGeometry().size() != form->size(); }));
  auto* combo = form->findChild<QComboBox*>("Combo1");
  ASSERT_NE(combo, nullptr);
  int week = -1;
  for (int i = 0; i < window.ItemCount(Control::Combo1); ++i) {
    if (window.Item(Control::Combo1, i) == u"7日後あるか？") week = i;
  }
  ASSERT_GE(week, 0);
  window.SetListIndex(Control::Combo1, week);
  Settle(200);
  QLineEdit* edit = combo->lineEdit();
  // The text is wider than the box; its first character, which picks the day range, is shown.
  ASSERT_GT(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width());
  EXPECT_EQ(edit->cursorPosition(), 0);
  // The cursor, at the first character, is drawn at the left end: the text is not scrolled.
  const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_LE(cursor.center().x(), edit->fontMetrics().averageCharWidth()) << cursor.x();
  EXPECT_EQ(window.Text(Control::Combo1), u"7日後あるか？");
  Save(form->screen()->grabWindow(form->winId()).toImage(), "form1-combo1");

  combo->showPopup();
  QAbstractItemView* list = combo->view();
  ASSERT_TRUE(SpinUntil([&] { return list->isVisible(); }));
  Settle(200);
  for (int i = 0; i < combo->count(); ++i) {
    SCOPED_TRACE(combo->itemText(i).toStdString());
    const QModelIndex index = list->model()->index(i, 0);
    EXPECT_GE(list->viewport()->width(), list->sizeHintForIndex(index).width());
  }
  QWidget* popup = list->window();
  Save(popup->screen()->grabWindow(popup->winId()).toImage(), "combo1-drop-down");
  combo->hidePopup();
  // The box keeps its designed width.
  EXPECT_EQ(combo->width(), 81);
}

// The batch's write waits for a lock that another program holds on the guide database. The
// window goes on painting: while the wait goes on, the log list on the screen is the list as it
// stands, the waiting line included. The other program lets go once that is captured.
TEST(Form1OnTheScreen, TheWindowIsPaintedWhileTheBatchWaitsForALock) {
  TempDir dir;
  WorkingDirectory cwd(dir.path());
  PlatformCharset charset;
  const sample::SampleStation station = sample::SampleStations().front();
  testing::WriteFile(dir / "norvex.ini",
                     charset.TextToSJis(u"mdb=" + Utf8ToText(dir.path().string()) +
                                        u"/\r\nsite=http://127.0.0.1:9\r\n2000" + station.name +
                                        u"," + station.code + u"\r\n"));
  CreateDatabaseFile(dir / kGuideDatabaseName, guidedb::kGuideSchemaSql);
  FakeEnvironment environment;
  RecordingShell shell;
  SetClock clock{DateTime{2024, 5, 1, 10, 0, 0}};
  SqliteEngine database;
  testing::ScriptedDownloader downloads;
  downloads.page = sample::MakeChartPage(DateTime{2024, 5, 1});
  QtWindow window;
  Form1 form(Platform{window, downloads, database, charset, shell, clock, environment});
  window.SetEvents(&form);
  form.Load();
  QMainWindow* shown = FormWidget();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return shown->frameGeometry().size() != shown->size(); }));
  Settle(300);
  auto* list1 = shown->findChild<QListWidget*>("List1");
  auto* command1 = shown->findChild<QPushButton*>("Command1");
  ASSERT_TRUE(list1 && command1);

  testing::RawDb holder(dir / kGuideDatabaseName);
  holder.Exec("BEGIN EXCLUSIVE;");
  bool held = true;
  int ticks_since_line = -1;
  QImage on_screen;
  QImage rendered;
  // Runs at the window's yields inside the wait; a window that did not yield would never run
  // it, and the wait would end in its failure after 60 s.
  QTimer watch;
  watch.setInterval(50);
  bool failure_shown = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      // The wait ended in its failure before the window painted: the test has failed.
      failure_shown = true;
      box->close();
    }
    if (!held || failure_shown) return;
    if (ticks_since_line < 0) {
      for (int i = 0; i < window.ItemCount(Control::List1); ++i) {
        if (window.Item(Control::List1, i) == kLockWaitLine) ticks_since_line = 0;
      }
      return;
    }
    if (++ticks_since_line < 4) return;  // a few rounds of the event loop for the paint
    const QPoint at = list1->mapTo(shown, QPoint(0, 0));
    on_screen = shown->screen()
                    ->grabWindow(shown->winId(), at.x(), at.y(), list1->width(), list1->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
    rendered = list1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    holder.Exec("ROLLBACK;");
    held = false;
  });
  const QImage before = list1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  watch.start();
  command1->click();  // the batch, to its end
  watch.stop();
  if (held) holder.Exec("ROLLBACK;");

  ASSERT_FALSE(failure_shown) << "the wait ended in a failure before the window was painted";
  ASSERT_FALSE(held) << "the waiting line never came";
  Save(on_screen, "form1-lock-wait");
  EXPECT_NE(rendered, before);  // the list has grown by the waiting line
  EXPECT_EQ(on_screen, rendered) << "the screen does not show the list as it stands";
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_NE(testing::RawDb(dir / kGuideDatabaseName).Rows("SELECT count(*) FROM event"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

}  // namespace
}  // namespace norvex
