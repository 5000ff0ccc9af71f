/*
 * Drives QtWindow through its own interface and compares the result with the real Qt widgets,
 * found by their object names under the main window Form1. Changes go in through window_, while
 * clicks, resizes and timer events come back through events_, which the fixture connects before a
 * test begins. Sizes and places are in twips on the interface and in pixels on the widgets, 15
 * twips to a pixel. A message box blocks its caller, so its answer has to be queued before the box
 * is opened. Layout is likewise measured only after pending events have run.
 */
#include "platform/linux/qt/qt_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/form1/form1_design.h"
#include "tests/support/qt_application.h"
#include "tests/support/test_support.h"

// Readable failures for Qt's rectangles.
void PrintTo(const QRect& r, std::ostream* os) {
  *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace norvex {
namespace {

// Registered during static initialisation, thus before gtest starts, and set up before the first
// test. gtest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

// Passes the length along, so the view needs no terminating zero.
QString Q(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Stands in for the program behind the window: it counts or lists the events and can react to a
// click.
class RecordingEvents : public WindowEvents {
 public:
  std::vector<Control> clicks;
  int timers = 0;
  int resizes = 0;
  int unloads = 0;
  // Optional reaction to a click. It runs after the click is recorded, so a click shows in the
  // list whatever the handler does.
  std::function<void(Control)> on_click;

  void Click(Control control) override {
    clicks.push_back(control);
    if (on_click) on_click(control);
  }
  void TimerFired() override { ++timers; }
  void Resized() override { ++resizes; }
  void QueryUnload() override { ++unloads; }
};

class QtWindowTest : public ::testing::Test {
 protected:
  QtWindowTest() { window_.SetEvents(&events_); }
  // Detaches the recorder before the members are destroyed, so closing down the window reports
  // nothing to it.
  ~QtWindowTest() override { window_.SetEvents(nullptr); }

  // Looks the window up through Qt, as QtWindow is used here only by its interface. It returns the
  // first match, so only one Form1 may be alive at a time.
  static QMainWindow* Form() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<QMainWindow*>(w); form && form->objectName() == "Form1") {
        return form;
      }
    }
    return nullptr;
  }
  // Gives null if no child has both this name and this type. Many callers use the result at once,
  // so the name must be one from the design.
  template <typename T>
  static T* Find(const char* name) {
    QMainWindow* form = Form();
    return form ? form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  // Runs the event loop until done() holds, for at most two seconds.
  static bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 2000) {
    // A nested loop keeps Qt working while a 5 ms timer asks for the condition; a second timer
    // ends the loop if it never holds.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more, so running out of time gives false and the caller can tell the two endings
    // apart.
    return done();
  }

  // Declared before window_ and so destroyed after it: the window never outlives its listener.
  RecordingEvents events_;
  QtWindow window_;
};

TEST_F(QtWindowTest, MenusAreBuiltFromTheDesignByteForByte) {
  QMainWindow* form = Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("norvex4 V0.10c  morelund"));
  EXPECT_EQ(window_.Text(Control::Form1), u"norvex4 V0.10c  morelund");

  // Walk the menu bar as the user sees it and compare with the design, in order.
  std::vector<const ControlDesign*> menu_design;
  // Keeps the order of the design, in which a menu is followed directly by its own items. The walk
  // below relies on that.
  for (const ControlDesign& d : Form1Design()) {
    if (d.kind == ControlKind::kMenu || d.kind == ControlKind::kMenuItem ||
        d.kind == ControlKind::kSeparator) {
      menu_design.push_back(&d);
    }
  }
  size_t next = 0;
  for (QAction* top : form->menuBar()->actions()) {
    ASSERT_LT(next, menu_design.size());
    // Each action on the screen uses up one design entry, so an extra, missing or swapped item
    // puts the two out of step. The ASSERT before each step keeps the index within the list.
    const ControlDesign& menu = *menu_design[next++];
    ASSERT_EQ(menu.kind, ControlKind::kMenu);
    ASSERT_NE(top->menu(), nullptr);
    EXPECT_EQ(top->text(), Q(menu.text));
    EXPECT_EQ(top->isVisible(), menu.visible) << top->text().toStdString();
    const bool debug_menu = menu.control == Control::mnu_deb;
    for (QAction* item : top->menu()->actions()) {
      ASSERT_LT(next, menu_design.size());
      const ControlDesign& d = *menu_design[next++];
      SCOPED_TRACE(Q(d.text).toStdString());
      EXPECT_EQ(item->isSeparator(), d.kind == ControlKind::kSeparator);
      if (d.kind == ControlKind::kMenuItem) {
        EXPECT_EQ(item->text(), Q(d.text));
      }
      EXPECT_EQ(item->isEnabled(), d.enabled);
      EXPECT_EQ(item->isVisible(), d.visible);
      // Only the items of the debug menu carry a check mark; its separators do not.
      EXPECT_EQ(item->isCheckable(), debug_menu && d.kind == ControlKind::kMenuItem);
      EXPECT_FALSE(item->isChecked());
      // The interface reports the same.
      EXPECT_EQ(window_.Text(d.control), d.text);
      EXPECT_EQ(window_.Enabled(d.control), d.enabled);
      EXPECT_EQ(window_.Visible(d.control), d.visible);
    }
  }
  // The design must be used up too; otherwise entries at its end could be missing from the menu
  // bar unnoticed.
  EXPECT_EQ(next, menu_design.size());

  // The captions whose blanks matter, spelled out once more.
  EXPECT_EQ(window_.Text(Control::mnu_autIn), u"In)  おまかせ");
  EXPECT_EQ(window_.Text(Control::mnu_delallbef), u"全局　  今日より前");
  EXPECT_EQ(window_.Text(Control::mnu_delallev), u"全局　　全日　削除");
  EXPECT_FALSE(window_.Visible(Control::mnu_deb));
  window_.SetVisible(Control::mnu_deb, true);
  EXPECT_TRUE(Find<QMenu>("mnu_deb")->menuAction()->isVisible());
}

TEST_F(QtWindowTest, ControlsSitAtTheirDesignPlaces) {
  for (const ControlDesign& d : Form1Design()) {
    // Menus, their items and the timer have no place on the form to compare.
    if (d.kind == ControlKind::kMenu || d.kind == ControlKind::kMenuItem ||
        d.kind == ControlKind::kSeparator || d.kind == ControlKind::kTimer) {
      continue;
    }
    SCOPED_TRACE(Q(d.text).toStdString() + " #" + std::to_string(static_cast<int>(d.control)));
    // A line is read through Line() and not Place(): the four numbers of its design place are
    // taken as the values of LineEnds, in the same order.
    if (d.kind == ControlKind::kLine) {
      const LineEnds ends = window_.Line(d.control);
      EXPECT_EQ(ends, (LineEnds{d.place.left, d.place.top, d.place.width, d.place.height}));
      continue;
    }
    EXPECT_EQ(window_.Place(d.control), d.place);
    EXPECT_EQ(window_.Enabled(d.control), d.enabled);
    EXPECT_EQ(window_.Visible(d.control), d.visible);
  }
  // The widgets themselves: twips over 15 give pixels.
  EXPECT_EQ(Find<QPushButton>("Command1")->geometry(), QRect(8, 8, 65, 25));
  EXPECT_EQ(Find<QComboBox>("Combo1")->geometry(), QRect(80, 8, 81, 20));
  EXPECT_EQ(Find<QProgressBar>("ProgressBar2")->geometry(), QRect(80, 64, 153, 17));
  EXPECT_EQ(Find<QListWidget>("List2")->geometry(), QRect(8, 192, 225, 124));
  EXPECT_EQ(Find<QWidget>("Line2")->geometry(), QRect(0, 1, 177, 1));
  EXPECT_EQ(Find<QPushButton>("Command1")->text(), QString::fromUtf8("一括 D/L"));
  EXPECT_TRUE(Find<QLineEdit>("Text1")->isReadOnly());
  EXPECT_FALSE(Find<QLineEdit>("Text1")->isEnabled());
  EXPECT_FALSE(Find<QListWidget>("List1")->isEnabled());
  EXPECT_TRUE(Find<QComboBox>("Combo1")->isEditable());
  QProgressBar* bar = Find<QProgressBar>("ProgressBar1");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_FALSE(bar->isTextVisible());
  EXPECT_EQ(Find<QListWidget>("List1")->font().pointSize(), 9);
  EXPECT_EQ(Find<QListWidget>("List1")->font().families().value(0),
            QString::fromUtf8("ＭＳ ゴシック"));

  // A new place round-trips in twips and moves the widget.
  window_.SetPlace(Control::List1, {120, 1320, 4500, 3000});
  EXPECT_EQ(window_.Place(Control::List1), (Rect{120, 1320, 4500, 3000}));
  // 120, 1320, 4500 and 3000 twips over 15 give 8, 88, 300 and 200 pixels.
  EXPECT_EQ(Find<QListWidget>("List1")->geometry(), QRect(8, 88, 300, 200));
  window_.SetLine(Control::Line1, {0, 0, 4500, 0});
  // 4500 twips are 300 pixels, but the widget is 301 wide, since the pixels at both ends belong to
  // the line. A level line is one pixel high for the same reason.
  EXPECT_EQ(Find<QWidget>("Line1")->geometry(), QRect(0, 0, 301, 1));
}

TEST_F(QtWindowTest, InnerAreaStartsAtItsDesignSizeAndResizesAreDelivered) {
  // 3600 by 4845 twips are 240 by 323 pixels. The size is right before the window is shown and
  // must stay so afterwards.
  EXPECT_EQ(window_.InnerSize().width, 3600);
  EXPECT_EQ(window_.InnerSize().height, 4845);
  window_.Show();
  ASSERT_TRUE(SpinUntil([&] { return events_.resizes > 0; }));
  EXPECT_EQ(window_.InnerSize().width, 3600);
  EXPECT_EQ(window_.InnerSize().height, 4845);
  // The outer size is the inner area in the designer's frame, whatever frame the window
  // manager draws (or none, offscreen): then the lists keep their designed sizes.
  EXPECT_EQ(window_.OuterSize().width, 3600 + 120);
  EXPECT_EQ(window_.OuterSize().height, 4845 + 595);

  const int before = events_.resizes;
  Form()->resize(400, 500);
  ASSERT_TRUE(SpinUntil([&] { return events_.resizes > before; }));
  // 400 pixels give 6000 twips. The height is not 500 * 15, because the menu bar may take a part
  // of it; the checks below therefore measure the central widget.
  EXPECT_EQ(window_.InnerSize().width, 400 * 15);
  const QSize inner = Form()->centralWidget()->size();
  EXPECT_EQ(window_.OuterSize().width, inner.width() * 15 + kDesignFrame.width);
  EXPECT_EQ(window_.OuterSize().height, inner.height() * 15 + kDesignFrame.height);

  window_.Close();
  // Closing asks the listener exactly once and then hides the window.
  EXPECT_EQ(events_.unloads, 1);
  EXPECT_FALSE(window_.Visible(Control::Form1));
}

// The window keeps the texts of a list itself, beside those in the widget. Each change must reach
// both, or later indexes would mean different rows.
TEST_F(QtWindowTest, ListOperationsKeepTheShadowAndTheWidgetAlike) {
  QListWidget* widget = Find<QListWidget>("List2");
  // An ASSERT in a lambda leaves only the lambda, but that is enough: with unequal counts the loop
  // could ask for a row that one side does not have.
  auto expect_same = [&] {
    ASSERT_EQ(widget->count(), window_.ItemCount(Control::List2));
    for (int i = 0; i < widget->count(); ++i) {
      EXPECT_EQ(widget->item(i)->text(), Q(window_.Item(Control::List2, i))) << i;
    }
  };
  window_.AddItem(Control::List2, u"2024/05/01 05:00 番組Ａ");
  window_.AddItem(Control::List2, u"2024/05/01 06:00 番組Ｂ\tあらすじ");
  window_.AddItem(Control::List2, u"2024/05/01 07:00 ～〜");
  expect_same();
  window_.SetItem(Control::List2, 1, u"差し替え　全角空白");
  // Removing row 0 moves the others up: the replaced text goes from 1 to 0, the third line from 2
  // to 1.
  window_.RemoveItem(Control::List2, 0);
  expect_same();
  EXPECT_EQ(window_.Item(Control::List2, 0), u"差し替え　全角空白");
  EXPECT_EQ(window_.Item(Control::List2, 1), u"2024/05/01 07:00 ～〜");
  // Out-of-range indexes change nothing.
  window_.SetItem(Control::List2, 5, u"x");
  window_.RemoveItem(Control::List2, -1);
  // Two rows are left, so index 2 is one past the end and reads as empty text.
  EXPECT_EQ(window_.Item(Control::List2, 2), u"");
  expect_same();
  window_.Clear(Control::List2);
  expect_same();
  EXPECT_EQ(window_.ItemCount(Control::List2), 0);
  EXPECT_EQ(window_.ListIndex(Control::List2), -1);
}

TEST_F(QtWindowTest, SelectingTheLastLogLineBringsItIntoView) {
  window_.Show();
  QListWidget* widget = Find<QListWidget>("List1");
  for (int i = 0; i < 300; ++i) {
    // Rows end in a digit from 0 to 9 in turn, so a neighbouring row cannot be taken for the last
    // one.
    window_.AddItem(Control::List1, u"ログ行 " + std::u16string(1, u'0' + i % 10));
  }
  const int last = window_.ItemCount(Control::List1) - 1;
  window_.SetListIndex(Control::List1, last);
  EXPECT_EQ(window_.ListIndex(Control::List1), last);
  EXPECT_TRUE(widget->item(last)->isSelected());
  // The text of a list is the text of its selected row.
  EXPECT_EQ(window_.Text(Control::List1), window_.Item(Control::List1, last));
  QApplication::processEvents();
  // The rectangle is in the coordinates of the viewport, so lying inside the viewport's own means
  // that the whole row can be seen.
  const QRect shown = widget->visualItemRect(widget->item(last));
  EXPECT_TRUE(widget->viewport()->rect().contains(shown)) << shown.y();
  // -1 takes the selection away, and no row remains marked in the widget.
  window_.SetListIndex(Control::List1, -1);
  EXPECT_EQ(window_.ListIndex(Control::List1), -1);
  EXPECT_TRUE(widget->selectedItems().isEmpty());
}

// A log line at least `widths` times as wide as the list, as text of `unit` over and over.
std::u16string LineWider(const QListWidget& list, std::u16string_view head,
                         std::u16string_view unit, int widths) {
  // Measures with the list's own font, so the result fits whichever font the machine really has.
  // The loop ends at the first text that reaches the wanted width; unit must not be empty, or it
  // would never get there.
  const QFontMetrics metrics(list.font());
  std::u16string line(head);
  while (metrics.horizontalAdvance(Q(line)) < widths * list.viewport()->width()) line += unit;
  return line;
}

// The fewest lines that text needs in the list, whatever its breaks.
int LinesNeeded(const QListWidget& list, std::u16string_view text) {
  // A text 2.3 times as wide as the list needs 3 lines; an empty one still counts as 1. Breaks can
  // leave space unused at the end of a line, so the real number may be higher, and callers compare
  // with "at least".
  const double width = QFontMetrics(list.font()).horizontalAdvance(Q(text));
  return std::max(1, static_cast<int>(std::ceil(width / list.viewport()->width())));
}

// Whether the band of rows [top, bottom) of the image holds more than one colour: text drawn.
bool HasInk(const QImage& image, int top, int bottom) {
  // Takes the rightmost pixel of the top row as the background, so top must lie inside the image
  // and nothing may be drawn at that pixel.
  const QRgb background = image.pixel(image.width() - 1, top);
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != background) return true;
    }
  }
  return false;
}

TEST_F(QtWindowTest, LongLogLinesWrapAndTheNewestShowsWhole) {
  window_.Show();
  QListWidget* log = Find<QListWidget>("List1");
  QListWidget* entries = Find<QListWidget>("List2");
  ASSERT_TRUE(SpinUntil([&] { return log->isVisible(); }));
  const int line_height = QFontMetrics(log->font()).height();
  const struct {
    const char* name;
    std::u16string text;
    bool wraps;
  } kCases[] = {
      {"Japanese without a blank",
       LineWider(*log, u"エラーのため終了します: ", u"番組表データベース", 3), true},
      {"a long path",
       LineWider(*log, u"バックアップに失敗しました: /var/lib/norvex/", u"abcdefghij/", 3), true},
      {"short", u"2024/05/01 05:00 番組Ａ", false},
  };
  // The same short row in the entry list, which stays one line a row.
  window_.AddItem(Control::List2, u"2024/05/01 05:00 番組Ａ");
  // The reference for one line's height comes from the other list, so it does not depend on the
  // wrapping under test.
  const int one_line = entries->visualItemRect(entries->item(0)).height();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Enough short rows to fill the list, so that the newest row is in view only if the list has
    // scrolled. The log is not cleared between the cases and keeps growing.
    for (int i = 0; i < 40; ++i) window_.AddItem(Control::List1, u"ログ行");
    window_.AddItem(Control::List1, c.text);
    const int last = window_.ItemCount(Control::List1) - 1;
    window_.SetListIndex(Control::List1, last);
    QApplication::processEvents();
    const QRect shown = log->visualItemRect(log->item(last));
    EXPECT_TRUE(log->viewport()->rect().contains(shown)) << ::testing::PrintToString(shown);
    if (!c.wraps) {
      EXPECT_EQ(shown.height(), one_line);
      continue;
    }
    const int needed = LinesNeeded(*log, c.text);
    // Guards the test itself: the text was built three list widths wide, so fewer than 3 lines
    // would mean that it was measured wrongly.
    EXPECT_GE(needed, 3);
    EXPECT_GE(shown.height(), needed * line_height);
    // The text is drawn down to its last line, not cut after the first.
    const QImage image = log->viewport()->grab().toImage();
    // The band is one line high and ends at the lower edge of the row. A row that is tall enough
    // but painted with its first line only would be blank there.
    EXPECT_TRUE(HasInk(image, shown.bottom() - line_height, shown.bottom()));
    // The short lines before it keep one line's height.
    EXPECT_EQ(log->visualItemRect(log->item(last - 1)).height(), one_line);
  }
}

TEST_F(QtWindowTest, LogLinesBreakAnewWhenTheListChangesWidth) {
  window_.Show();
  QListWidget* log = Find<QListWidget>("List1");
  ASSERT_TRUE(SpinUntil([&] { return log->isVisible(); }));
  const int line_height = QFontMetrics(log->font()).height();
  // Kept so that the last step can return to exactly this width.
  const Rect designed = window_.Place(Control::List1);
  // Three quarters of the designed width: fits it, not half of it.
  std::u16string fits = u"ログ";
  // Grows by one character at a time and stops at three quarters of the width or just above, which
  // leaves room for it on one line.
  while (QFontMetrics(log->font()).horizontalAdvance(Q(fits)) < log->viewport()->width() * 3 / 4) {
    fits += u"行";
  }
  const std::u16string wide = LineWider(*log, u"エラーのため終了します: ", u"番組表", 2);
  for (int i = 0; i < 30; ++i) window_.AddItem(Control::List1, u"ログ行");
  window_.AddItem(Control::List1, fits);
  window_.AddItem(Control::List1, wide);
  const int last = window_.ItemCount(Control::List1) - 1;
  window_.SetListIndex(Control::List1, last);
  QApplication::processEvents();
  // The heights at the designed width, against which both steps below are compared.
  const int fits_height = log->visualItemRect(log->item(last - 1)).height();
  const int wide_height = log->visualItemRect(log->item(last)).height();

  // The order matters: the first step must make the rows taller, the second must bring them back.
  // Heights that were only ever raised, or computed once, would fail one of the two.
  const struct {
    const char* name;
    int width;
  } kWidths[] = {{"half", designed.width / 2}, {"designed", designed.width}};
  for (const auto& w : kWidths) {
    SCOPED_TRACE(w.name);
    window_.SetPlace(Control::List1, {designed.left, designed.top, w.width, designed.height});
    QApplication::processEvents();
    const QRect fits_shown = log->visualItemRect(log->item(last - 1));
    const QRect wide_shown = log->visualItemRect(log->item(last));
    EXPECT_GE(fits_shown.height(), LinesNeeded(*log, fits) * line_height);
    EXPECT_GE(wide_shown.height(), LinesNeeded(*log, wide) * line_height);
    // At half the width, a text of three quarters fills about one and a half lines and so takes
    // two; the wide one grows from its first height in the same way.
    if (w.width < designed.width) {
      EXPECT_GT(fits_shown.height(), fits_height);
      EXPECT_GT(wide_shown.height(), wide_height);
    } else {
      EXPECT_EQ(fits_shown.height(), fits_height);
      EXPECT_EQ(wide_shown.height(), wide_height);
    }
    // The log still shows its newest line whole.
    EXPECT_TRUE(log->viewport()->rect().contains(wide_shown))
        << ::testing::PrintToString(wide_shown);
  }
}

// Each line keeps the height of its own text when lines before it go or one is replaced.
TEST_F(QtWindowTest, LogLineHeightsFollowTheirLinesThroughChanges) {
  window_.Show();
  QListWidget* log = Find<QListWidget>("List1");
  ASSERT_TRUE(SpinUntil([&] { return log->isVisible(); }));
  const std::u16string wide = LineWider(*log, u"エラーのため終了します: ", u"番組表", 2);
  const std::u16string short_line = u"ログ行";
  // Lets pending events run first, so the heights are those of the finished layout and not of the
  // one before the change.
  const auto heights = [&] {
    QApplication::processEvents();
    std::vector<int> shown;
    for (int i = 0; i < log->count(); ++i) {
      shown.push_back(log->visualItemRect(log->item(i)).height());
    }
    return shown;
  };
  window_.AddItem(Control::List1, short_line);
  window_.AddItem(Control::List1, wide);
  window_.AddItem(Control::List1, short_line);
  const std::vector<int> first = heights();
  ASSERT_EQ(first.size(), 3u);
  const int one = first[0];
  const int tall = first[1];
  // If the wide text were not taller, the expected lists below could not tell a right height from
  // a wrong one.
  ASSERT_GT(tall, one);

  // The steps build on each other. From short, wide, short: removing the first leaves wide, short;
  // then wide, wide; then short, wide; and after clearing, one wide row. A height remembered by
  // row number instead of by text would show in the first step.
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<int> expected;
  } kSteps[] = {
      {"the first removed", [&] { window_.RemoveItem(Control::List1, 0); }, {tall, one}},
      {"the short one made wide", [&] { window_.SetItem(Control::List1, 1, wide); }, {tall, tall}},
      {"the wide one made short",
       [&] { window_.SetItem(Control::List1, 0, short_line); },
       {one, tall}},
      {"cleared and one added",
       [&] {
         window_.Clear(Control::List1);
         window_.AddItem(Control::List1, wide);
       },
       {tall}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    // The change is made here and not while the table is built, so each step finds the list as the
    // step before left it.
    step.change();
    EXPECT_EQ(heights(), step.expected);
  }
}

TEST_F(QtWindowTest, ComboTextIsItsEditTextAndTypingAddsNoItem) {
  QComboBox* combo = Find<QComboBox>("Combo1");
  // Starts from an empty text, so that adding items can be seen to leave it alone.
  window_.SetText(Control::Combo1, u"");
  for (std::u16string_view choice : {u"ALL", u"0当日のみ", u"7日後あるか？", u"B今日明日"}) {
    window_.AddItem(Control::Combo1, choice);
  }
  // Filling the list leaves the text alone.
  EXPECT_EQ(window_.Text(Control::Combo1), u"");
  EXPECT_EQ(combo->count(), 4);
  // Choosing an item copies its text into the edit field; index 3 is the fourth item added.
  window_.SetListIndex(Control::Combo1, 3);
  EXPECT_EQ(window_.Text(Control::Combo1), u"B今日明日");
  EXPECT_EQ(window_.ListIndex(Control::Combo1), 3);
  window_.SetListIndex(Control::Combo1, 0);
  EXPECT_EQ(window_.Text(Control::Combo1), u"ALL");

  // The user types a day and presses Return.
  combo->lineEdit()->setText(QString::fromUtf8("5日後"));
  // Return is what matters here: by default an editable QComboBox adds the typed text to its list
  // at that key, which would make the count 5.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(combo->lineEdit(), &press);
  EXPECT_EQ(window_.Text(Control::Combo1), u"5日後");
  EXPECT_EQ(combo->count(), 4);
  EXPECT_EQ(window_.ItemCount(Control::Combo1), 4);
  EXPECT_EQ(window_.Item(Control::Combo1, 1), u"0当日のみ");
}

TEST_F(QtWindowTest, ProgressKeepsTheCoreValuesWhileBusyOrOutOfRange) {
  QProgressBar* bar = Find<QProgressBar>("ProgressBar1");
  window_.SetProgressMax(Control::ProgressBar1, 50000);
  window_.SetProgressValue(Control::ProgressBar1, 20000);
  EXPECT_EQ(bar->maximum(), 50000);
  EXPECT_EQ(bar->value(), 20000);
  // A value past the end is kept for the core and shown as full.
  window_.SetProgressValue(Control::ProgressBar1, 60000);
  // The two differ on purpose: the interface gives back 60000 as it was set, while the bar stops
  // at its maximum of 50000.
  EXPECT_EQ(window_.ProgressValue(Control::ProgressBar1), 60000);
  EXPECT_EQ(bar->value(), 50000);

  window_.SetProgressBusy(Control::ProgressBar1, true);
  EXPECT_TRUE(window_.ProgressBusy(Control::ProgressBar1));
  // Qt shows a bar whose minimum and maximum are both 0 as busy.
  EXPECT_EQ(bar->maximum(), 0);
  // Set while the bar is busy: the interface knows the value at once, and the widget shows it
  // after busy has ended, together with the old maximum.
  window_.SetProgressValue(Control::ProgressBar1, 50000);
  EXPECT_EQ(window_.ProgressMax(Control::ProgressBar1), 50000);
  EXPECT_EQ(window_.ProgressValue(Control::ProgressBar1), 50000);
  window_.SetProgressBusy(Control::ProgressBar1, false);
  EXPECT_EQ(bar->maximum(), 50000);
  EXPECT_EQ(bar->value(), 50000);

  // An empty page gives a maximum of 0: an empty bar, not the busy one.
  window_.SetProgressMax(Control::ProgressBar1, 0);
  window_.SetProgressValue(Control::ProgressBar1, 0);
  // The widget needs a range that is not empty, even though the interface goes on reporting a
  // maximum of 0.
  EXPECT_GT(bar->maximum(), bar->minimum());
  EXPECT_EQ(window_.ProgressMax(Control::ProgressBar1), 0);
}

TEST_F(QtWindowTest, MenuItemsAndTheButtonDeliverClicks) {
  // Only this one item is given a handler that inverts its mark; the other one triggered further
  // down shows what happens without it.
  events_.on_click = [&](Control c) {
    if (c == Control::mnu_debstp2) window_.SetChecked(c, !window_.Checked(c));
  };
  Find<QPushButton>("Command1")->click();
  Find<QAction>("mnu_compact")->trigger();
  // A disabled item does nothing.
  Find<QAction>("mnu_chaOut")->trigger();
  Find<QAction>("mnu_debstp2")->trigger();
  EXPECT_EQ(events_.clicks,
            (std::vector<Control>{Control::Command1, Control::mnu_compact, Control::mnu_debstp2}));
  // The check mark is the handler's: one inversion per click, not two.
  EXPECT_TRUE(window_.Checked(Control::mnu_debstp2));
  // The second click inverts the mark again, from true back to false.
  Find<QAction>("mnu_debstp2")->trigger();
  EXPECT_FALSE(window_.Checked(Control::mnu_debstp2));
  // Without a handler's inversion the mark stays.
  Find<QAction>("mnu_deblst2vis")->trigger();
  EXPECT_FALSE(window_.Checked(Control::mnu_deblst2vis));
}

TEST_F(QtWindowTest, YieldRunsAQueuedClickAndTheTimerFiresOnce) {
  QPushButton* button = Find<QPushButton>("Command1");
  // A queued call only posts the click. The check below shows that nothing has run yet, so it must
  // be Yield that delivers it.
  QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
  EXPECT_TRUE(events_.clicks.empty());
  window_.Yield();
  EXPECT_EQ(events_.clicks, std::vector<Control>{Control::Command1});

  window_.SetTimer(true, 20);
  EXPECT_TRUE(window_.TimerEnabled());
  ASSERT_TRUE(SpinUntil([&] { return events_.timers > 0; }));
  // The timer switches itself off when it fires; firing again would need another SetTimer.
  EXPECT_FALSE(window_.TimerEnabled());
  // The condition never holds, so this simply runs the loop for 200 ms, ten times the timer's
  // interval. Its result is of no interest.
  SpinUntil([] { return false; }, 200);  // it must not fire again
  EXPECT_EQ(events_.timers, 1);
}

// Finds the message box once it is shown, checks it, and answers it.
void AnswerMessageBox(const std::function<void(QMessageBox*)>& answer, int tries = 200) {
  // Call this before opening the box, since MessageBox returns only after an answer and this timer
  // runs in the box's own loop. It looks every 10 ms and gives up after about two seconds. The
  // answer is copied into the timer's function, but what it refers to in the test must live until
  // the box has closed.
  QTimer::singleShot(10, [answer, tries] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
      if (tries > 0) AnswerMessageBox(answer, tries - 1);
      return;
    }
    answer(box);
  });
}

// Pressing a button gives that button's answer. Closing the box without one gives the refusing
// answer, Cancel or No, and OK where there is no other button.
TEST_F(QtWindowTest, MessageBoxesGiveTheButtonsAnswer) {
  struct Case {
    Buttons buttons;
    QMessageBox::StandardButton press;  // NoButton: close the box
    Answer expected;
  };
  const Case cases[] = {
      {Buttons::kOk, QMessageBox::Ok, Answer::kOk},
      {Buttons::kOk, QMessageBox::NoButton, Answer::kOk},
      {Buttons::kOkCancel, QMessageBox::Ok, Answer::kOk},
      {Buttons::kOkCancel, QMessageBox::Cancel, Answer::kCancel},
      {Buttons::kOkCancel, QMessageBox::NoButton, Answer::kCancel},
      {Buttons::kYesNo, QMessageBox::Yes, Answer::kYes},
      {Buttons::kYesNo, QMessageBox::No, Answer::kNo},
      {Buttons::kYesNo, QMessageBox::NoButton, Answer::kNo},
  };
  window_.Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.press));
    QString title;
    QString text;
    int button_count = 0;
    // Starts with an icon that the box must not have, so the check below passes only if the box
    // was really read.
    QMessageBox::Icon icon = QMessageBox::Warning;
    AnswerMessageBox([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      button_count = static_cast<int>(box->buttons().size());
      if (c.press == QMessageBox::NoButton) {
        box->close();
      } else {
        box->button(c.press)->click();
      }
    });
    // The message separates its lines with CR; the box must show LF in their place, as the
    // expected text below does.
    const Answer answer = window_.MessageBox(
        u"MY番組表 受信に失敗しました\rReturn FFFFFFFF\r終了しますか？", c.buttons);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(title, QString::fromUtf8("norvex4"));
    EXPECT_EQ(text,
              QString::fromUtf8("MY番組表 受信に失敗しました\nReturn FFFFFFFF\n終了しますか？"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(button_count, c.buttons == Buttons::kOk ? 1 : 2);
  }
}

TEST_F(QtWindowTest, AnUnansweredMessageTakesItsFirstButtonAfterTheTimeout) {
  window_.Show();
  // Applies to the later boxes of this window until it is set again.
  window_.SetUnansweredTimeout(std::chrono::milliseconds(1000));
  const struct {
    Buttons buttons;
    Answer expected;
    const char16_t* name;
  } kCases[] = {
      {Buttons::kYesNo, Answer::kYes, u"Yes"},
      {Buttons::kOkCancel, Answer::kOk, u"OK"},
      {Buttons::kOk, Answer::kOk, u"OK"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    window_.Clear(Control::List1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(window_.MessageBox(u"受信に失敗しました\r終了しますか？", c.buttons), c.expected);
    // 100 ms less than the timeout, as Qt's timers may fire slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    ASSERT_EQ(window_.ItemCount(Control::List1), 1);
    // The log line puts the message on one row, with a blank for the CR, and then names the chosen
    // button and the timeout in whole seconds: 1000 ms become 1.
    EXPECT_EQ(window_.Item(Control::List1, 0), u"MsgBox 受信に失敗しました 終了しますか？ -> " +
                                                   std::u16string(c.name) +
                                                   u" (1 秒応答がないため最初のボタン)");
  }
  // An answer in time is no timeout: no log line.
  window_.Clear(Control::List1);
  // The timeout is still set here, but the press comes long before the second is over.
  AnswerMessageBox([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
  EXPECT_EQ(window_.MessageBox(u"終了しますか？", Buttons::kYesNo), Answer::kNo);
  EXPECT_EQ(window_.ItemCount(Control::List1), 0);
}

// Records the texts a message box shows: when it is shown, and after each step of its
// countdown (connected after the window's own step, so it sees the step's text).
class ShownTexts : public QObject {
 public:
  // As a filter on the application it sees the events of other objects too, and so catches a box
  // that the test has no pointer to.
  ShownTexts() { QApplication::instance()->installEventFilter(this); }
  ~ShownTexts() override { QApplication::instance()->removeEventFilter(this); }
  QStringList texts;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(object);
    if (box != nullptr && event->type() == QEvent::Show) {
      Record(box);
      if (auto* countdown = box->findChild<QTimer*>("countdown")) {
        // Passing this as the context ends the connection when the recorder is destroyed, so a
        // later tick cannot reach a recorder that is gone.
        QObject::connect(countdown, &QTimer::timeout, this, [this, box] { Record(box); });
      }
    }
    // False lets the event go on to its receiver; the recorder only watches.
    return false;
  }

 private:
  void Record(QMessageBox* box) {
    // Skips a text equal to the one before, so the list holds the changes and not the number of
    // events.
    if (texts.isEmpty() || texts.back() != box->text()) texts << box->text();
  }
};

TEST_F(QtWindowTest, AnUnansweredMessageCountsTheSecondsLeftDown) {
  window_.Show();
  // Three seconds, each counted in 20 ms.
  window_.SetUnansweredTimeout(std::chrono::seconds(3), std::chrono::milliseconds(20));
  // The caption is the button's name in the countdown text; name is the word written to the log,
  // which differs for Yes.
  const struct {
    Buttons buttons;
    Answer expected;
    const char* caption;
    const char16_t* name;
  } kCases[] = {
      {Buttons::kYesNo, Answer::kYes, "はい", u"Yes"},
      {Buttons::kOkCancel, Answer::kOk, "OK", u"OK"},
      {Buttons::kOk, Answer::kOk, "OK", u"OK"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.caption);
    window_.Clear(Control::List1);
    // Created before the box opens, since the first text is recorded at the Show event, and anew
    // in each round.
    ShownTexts shown;
    EXPECT_EQ(window_.MessageBox(u"受信に失敗しました\r終了しますか？", c.buttons), c.expected);
    QStringList expected;
    // The texts count 3, 2, 1 and no 0: when the last second has passed, the box closes. At 20 ms
    // a second that takes about 60 ms, while the log line below still speaks of 3 seconds.
    for (const char* left : {"3", "2", "1"}) {
      expected << QString::fromUtf8("受信に失敗しました\n終了しますか？\n\n応答がなければ、あと ") +
                      left + QString::fromUtf8(" 秒で「") + QString::fromUtf8(c.caption) +
                      QString::fromUtf8("」を選びます");
    }
    // Joined into one string, so that a failure prints the texts readably.
    EXPECT_EQ(shown.texts.join(u'|').toStdString(), expected.join(u'|').toStdString());
    ASSERT_EQ(window_.ItemCount(Control::List1), 1);
    EXPECT_EQ(window_.Item(Control::List1, 0), u"MsgBox 受信に失敗しました 終了しますか？ -> " +
                                                   std::u16string(c.name) +
                                                   u" (3 秒応答がないため最初のボタン)");
  }
  // Without a timeout the box shows the message alone.
  window_.SetUnansweredTimeout(std::chrono::milliseconds(0));
  ShownTexts shown;
  AnswerMessageBox([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
  window_.MessageBox(u"終了しました", Buttons::kOk);
  EXPECT_EQ(shown.texts, QStringList{QString::fromUtf8("終了しました")});
}

// Run under the locale of the test's environment: ctest runs it once more with
// LANG=ja_JP.UTF-8 (qt_tests_japanese).
TEST_F(QtWindowTest, StandardButtonsSpeakTheUsersLanguage) {
  struct Language {
    QLocale::Language language;
    QString ok, cancel, yes, no;
  };
  const Language languages[] = {
      {QLocale::C, "OK", "Cancel", "&Yes", "&No"},
      {QLocale::English, "OK", "Cancel", "&Yes", "&No"},
      {QLocale::Japanese, "OK", QString::fromUtf8("キャンセル"), QString::fromUtf8("はい(&Y)"),
       QString::fromUtf8("いいえ(&N)")},
  };
  // The default locale of the process decides which row applies; the test does not set one itself.
  const QLocale::Language language = QLocale().language();
  const Language* want = nullptr;
  for (const Language& l : languages) {
    if (l.language == language) want = &l;
  }
  // For any other language the right texts are not known here, so the test is skipped and does not
  // fail.
  if (want == nullptr) GTEST_SKIP() << "no texts known for " << QLocale().name().toStdString();
  window_.Show();
  QStringList shown;
  // Reads the captions while the box is open and then closes it; which answer comes back does not
  // matter here.
  const auto read_and_answer = [&](QMessageBox* box) {
    for (QAbstractButton* button : box->buttons()) shown << button->text();
    box->close();
  };
  AnswerMessageBox(read_and_answer);
  window_.MessageBox(u"削除します。", Buttons::kOkCancel);
  // One queued answer serves one box, so the second box needs its own.
  AnswerMessageBox(read_and_answer);
  window_.MessageBox(u"終了しますか？", Buttons::kYesNo);
  // The order of buttons in a box differs between desktops, so both lists are sorted and only the
  // texts are compared. The four texts come from the two boxes together.
  shown.sort();
  QStringList expected{want->ok, want->cancel, want->yes, want->no};
  expected.sort();
  EXPECT_EQ(shown.join(u'|').toStdString(), expected.join(u'|').toStdString());
}

TEST_F(QtWindowTest, MessageTextIsNeverMarkup) {
  // Starts as the opposite of the expected value, so the check at the end cannot pass if the box
  // was never read.
  Qt::TextFormat format = Qt::RichText;
  AnswerMessageBox([&](QMessageBox* box) {
    format = box->textFormat();
    box->button(QMessageBox::Ok)->click();
  });
  // The message contains tags, which Qt's automatic detection would take for rich text, showing
  // the word in bold and hiding the tags. As plain text the user sees the characters as they are.
  window_.MessageBox(u"TOP PAGE\r4A3F]<b>番組</b>", Buttons::kOk);
  EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
}  // namespace norvex
