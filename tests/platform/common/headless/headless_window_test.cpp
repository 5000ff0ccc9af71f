/*
 * Checks that a window without a screen keeps the state and gives the answers that the program
 * expects of a real one: texts, sizes, lists, message boxes, events and yields. Most tests drive
 * TestWindow, which adds queued answers, recorded messages and counters; two use HeadlessWindow
 * directly. A message box is answered at once and leaves its line in List1, where the tests read
 * it back. Events reach a handler only after SetEvents, and the timer fires only from within Run.
 */
#include "platform/common/headless/headless_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/form1/form1_design.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"

namespace norvex {
namespace {

using testing::TestWindow;

// Names what the window delivered, in order.
class EventLog : public WindowEvents {
 public:
  void Click(Control control) override {
    seen.push_back("click " + std::string(ControlName(control)));
  }
  void TimerFired() override { seen.push_back("timer"); }
  void Resized() override { seen.push_back("resized"); }
  void QueryUnload() override { seen.push_back("unload"); }
  // Kept in order of delivery, so one comparison catches a missing, an extra and a misplaced
  // event.
  std::vector<std::string> seen;
};

TEST(HeadlessWindow, StartsAsDesigned) {
  TestWindow window;
  EXPECT_EQ(window.Text(Control::Form1), kFormCaption);
  EXPECT_EQ(window.Text(Control::Command1), u"一括 D/L");
  EXPECT_EQ(window.Place(Control::List2), (Rect{120, 2880, 3375, 1860}));
  EXPECT_EQ(window.Line(Control::Line2), (LineEnds{0, 15, 2640, 15}));
  EXPECT_FALSE(window.Visible(Control::mnu_deb));
  EXPECT_FALSE(window.Enabled(Control::mnu_chaOut));
  EXPECT_TRUE(window.Enabled(Control::mnu_compact));
  EXPECT_EQ(window.InnerSize().width, kInitialInnerSize.width);
  EXPECT_EQ(window.InnerSize().height, kInitialInnerSize.height);
  // The outer size is the inner one plus the frame, the relation that ResizeTo uses the other way
  // round.
  EXPECT_EQ(window.OuterSize().width, kInitialInnerSize.width + kDesignFrame.width);
  EXPECT_EQ(window.ProgressMax(Control::ProgressBar1), 100);
  // -1 stands for no selection in every list.
  EXPECT_EQ(window.ListIndex(Control::List1), -1);
}

TEST(HeadlessWindow, AnOuterSizeSmallerThanTheFrameLeavesNoInnerArea) {
  TestWindow window;
  // Less the frame this leaves 300 by -1; the negative height is held at 0.
  window.ResizeTo({kDesignFrame.width + 300, kDesignFrame.height - 1});
  EXPECT_EQ(window.InnerSize().width, 300);
  EXPECT_EQ(window.InnerSize().height, 0);
}

// Nobody answers a box without a screen: it takes the first button of its kind and is logged on
// one line.
TEST(HeadlessWindow, MessageBoxesTakeTheFirstButtonAndAreLogged) {
  struct Case {
    Buttons buttons;
    Answer answer;
    std::u16string line;
  };
  const Case cases[] = {
      {Buttons::kOk, Answer::kOk, u"MsgBox 一行目  二行目 -> OK"},
      {Buttons::kOkCancel, Answer::kOk, u"MsgBox 一行目  二行目 -> OK"},
      {Buttons::kYesNo, Answer::kYes, u"MsgBox 一行目  二行目 -> Yes"},
  };
  HeadlessWindow window;
  for (const Case& c : cases) {
    // The line break is two characters and each becomes a blank in the log, hence the two blanks
    // between the words in the expected line.
    EXPECT_EQ(window.MessageBox(u"一行目\r\n二行目", c.buttons), c.answer);
    EXPECT_EQ(window.Item(Control::List1, window.ItemCount(Control::List1) - 1), c.line);
  }
  // One line per box and nothing else in the list.
  EXPECT_EQ(window.ItemCount(Control::List1), static_cast<int>(std::size(cases)));
}

// The tests' window takes the queued answers in order, then the first button, as the headless
// one logs them.
TEST(HeadlessWindow, TheTestWindowTakesQueuedAnswersThenTheFirstButton) {
  struct Case {
    Buttons buttons;
    Answer answer;
    std::u16string line;
  };
  const Case cases[] = {
      {Buttons::kYesNo, Answer::kNo, u"MsgBox 一行目  二行目 -> No"},             // queued
      {Buttons::kOkCancel, Answer::kCancel, u"MsgBox 一行目  二行目 -> Cancel"},  // queued
      {Buttons::kOk, Answer::kOk, u"MsgBox 一行目  二行目 -> OK"},
      {Buttons::kOkCancel, Answer::kOk, u"MsgBox 一行目  二行目 -> OK"},
      {Buttons::kYesNo, Answer::kYes, u"MsgBox 一行目  二行目 -> Yes"},
  };
  TestWindow window;
  // Queued before the first box: the first two cases use up the answers, and the other three fall
  // back to the first button.
  window.QueueAnswer(Answer::kNo);
  window.QueueAnswer(Answer::kCancel);
  for (const Case& c : cases) {
    EXPECT_EQ(window.MessageBox(u"一行目\r\n二行目", c.buttons), c.answer);
    EXPECT_EQ(window.Item(Control::List1, window.ItemCount(Control::List1) - 1), c.line);
  }
  ASSERT_EQ(window.Messages().size(), std::size(cases));
  // The record keeps the text as it was given, line break included; only the logged line is
  // flattened.
  EXPECT_EQ(window.Messages()[0].text, u"一行目\r\n二行目");
  EXPECT_EQ(window.Messages()[0].buttons, Buttons::kYesNo);
  EXPECT_EQ(window.Messages()[4].answer, Answer::kYes);

  // Switches off the line in List1 but not the record: after this box there are still five lines,
  // but six messages.
  window.SetLogMessages(false);
  window.MessageBox(u"黙って", Buttons::kOk);
  EXPECT_EQ(window.ItemCount(Control::List1), static_cast<int>(std::size(cases)));
  EXPECT_EQ(window.Messages().size(), std::size(cases) + 1);
}

TEST(HeadlessWindow, ListsIgnoreIndexesOutsideThemAndDropASelectionThatGoes) {
  TestWindow window;
  for (const char16_t* item : {u"a", u"b", u"c"}) window.AddItem(Control::List2, item);
  // Index 3 is one past the last of the three items, the nearest index that has to be ignored.
  window.SetItem(Control::List2, 3, u"past the end");
  window.SetItem(Control::List2, -1, u"before the start");
  window.RemoveItem(Control::List2, 5);
  window.SetItem(Control::List2, 1, u"B");
  EXPECT_EQ(window.Items(Control::List2), (std::vector<std::u16string>{u"a", u"B", u"c"}));
  // Reading outside the list gives an empty text rather than an error.
  EXPECT_EQ(window.Item(Control::List2, 3), u"");

  window.SetListIndex(Control::List2, 2);
  EXPECT_EQ(window.ListIndex(Control::List2), 2);
  // The selection is an index and does not follow its item: "c" moves to row 1, but index 2 no
  // longer exists among two rows, so nothing is selected.
  window.RemoveItem(Control::List2, 0);  // the selected row is now past the end
  EXPECT_EQ(window.ListIndex(Control::List2), -1);
  window.SetListIndex(Control::List2, 7);
  EXPECT_EQ(window.ListIndex(Control::List2), -1);
  window.SetListIndex(Control::List2, 0);
  // Row 0 is selected first, so that emptying the list has a selection to drop.
  window.Clear(Control::List2);
  EXPECT_EQ(window.ItemCount(Control::List2), 0);
  EXPECT_EQ(window.ListIndex(Control::List2), -1);
}

TEST(HeadlessWindow, ChoosingAComboItemShowsItAsTheText) {
  HeadlessWindow window;
  window.AddItem(Control::Combo1, u"0当日のみ");
  window.AddItem(Control::Combo1, u"ALL");
  window.SetText(Control::Combo1, u"typed");
  // The chosen item replaces what was typed.
  window.SetListIndex(Control::Combo1, 1);
  EXPECT_EQ(window.Text(Control::Combo1), u"ALL");
  // Taking the choice away leaves the text of the last one standing.
  window.SetListIndex(Control::Combo1, -1);
  EXPECT_EQ(window.Text(Control::Combo1), u"ALL");
  // Other lists have no text to follow the choice.
  window.AddItem(Control::List1, u"line");
  window.SetListIndex(Control::List1, 0);
  EXPECT_EQ(window.Text(Control::List1), u"");
}

TEST(HeadlessWindow, DeliversWhatTheWindowSystemWould) {
  TestWindow window;
  EventLog events;
  // This click must not turn up in the log compared at the end, nor may it fail for want of a
  // handler.
  window.Click(Control::Command1);  // before SetEvents: nobody to tell
  window.SetEvents(&events);
  // Showing the window delivers the first "resized"; the second comes from ResizeTo.
  window.Show();
  window.Click(Control::mnu_compact);
  window.ResizeTo({6000, 6000});
  EXPECT_EQ(window.Run(), 0);  // the timer is off: nothing fires
  window.SetTimer(true, 500);
  EXPECT_TRUE(window.TimerEnabled());
  // With the timer on, Run delivers a single "timer" and returns instead of waiting for more.
  EXPECT_EQ(window.Run(), 0);
  window.Close();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"resized", "click mnu_compact", "resized",
                                                   "timer", "unload"}));
}

TEST(HeadlessWindow, TheYieldHookRunsAtEveryYieldButNotInsideItself) {
  TestWindow window;
  int runs = 0;
  window.SetYieldHook([&] {
    ++runs;
    // Counted like any other yield but without running the hook again, which would never end. Two
    // outer yields with one inner each make four yields and two runs.
    window.Yield();  // a handler that yields again
  });
  window.Yield();
  window.Yield();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(window.YieldCount(), 4);
  window.Repaint(Control::Text1);
  window.Repaint(Control::Text1);
  // Repaints are counted per control, so those of Text1 leave Text2 at 0.
  EXPECT_EQ(window.RepaintCount(Control::Text1), 2);
  EXPECT_EQ(window.RepaintCount(Control::Text2), 0);
}

}  // namespace
}  // namespace norvex
