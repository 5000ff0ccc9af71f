/*
 * Checks WindowScreen against a TestWindow: a test calls the screen and then reads the window's
 * controls back, which pins down the control behind each call. The window, the running flag and
 * the screen live in the fixture, and gtest builds a fresh set for every test. The last test
 * stands outside the fixture and drives List2View through an EntryList, comparing the rows shown
 * with the rows held.
 */
#include "shell/window_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_window.h"

namespace norvex {
namespace {

using testing::TestWindow;

class WindowScreenTest : public ::testing::Test {
 protected:
  WindowScreenTest() { window_.SetLogMessages(false); }

  TestWindow window_;
  bool running_ = false;
  // Comes after window_ because members are built in declaration order and the screen is handed a
  // finished window. The lambda captures this, so it reads running_ as it stands at the time of
  // the call.
  WindowScreen screen_{window_, [this] { return running_; }};
};

TEST_F(WindowScreenTest, TheLogIsList1AndASelectedLineIsItsLast) {
  screen_.Log(u"一行目");
  EXPECT_EQ(window_.ListIndex(Control::List1), -1);
  screen_.LogAndSelect(u"二行目");
  screen_.Log(u"三行目");
  EXPECT_EQ(window_.Items(Control::List1),
            (std::vector<std::u16string>{u"一行目", u"二行目", u"三行目"}));
  // Indexes count from 0, so 1 is the second line: the plain Log after it added a third line
  // without moving the selection.
  EXPECT_EQ(window_.ListIndex(Control::List1), 1);
}

TEST_F(WindowScreenTest, StatusIsText1PaintedAtOnceOnlyWhenAsked) {
  screen_.ShowStatus(u"解析中");
  EXPECT_EQ(window_.Text(Control::Text1), u"解析中");
  // Still 0 here, so the single repaint counted below belongs to ShowStatusNow alone.
  EXPECT_EQ(window_.RepaintCount(Control::Text1), 0);
  screen_.ShowStatusNow(u"受信中");
  EXPECT_EQ(window_.Text(Control::Text1), u"受信中");
  EXPECT_EQ(window_.RepaintCount(Control::Text1), 1);
}

TEST_F(WindowScreenTest, PageProgressIsProgressBar1AndStoringFillsIt) {
  screen_.SetPageProgressMax(500);
  screen_.ShowPageProgress(120);
  EXPECT_EQ(window_.ProgressMax(Control::ProgressBar1), 500);
  EXPECT_EQ(window_.ProgressValue(Control::ProgressBar1), 120);
  screen_.ShowStoring(true);
  EXPECT_TRUE(window_.ProgressBusy(Control::ProgressBar1));
  EXPECT_EQ(window_.ProgressValue(Control::ProgressBar1), 500);
  // Sets a value that is neither 0 nor the maximum of 500 while the bar is busy, so the last check
  // can tell that ending the storing changed nothing.
  screen_.ShowPageProgress(30);
  screen_.ShowStoring(false);
  EXPECT_FALSE(window_.ProgressBusy(Control::ProgressBar1));
  EXPECT_EQ(window_.ProgressValue(Control::ProgressBar1), 30);  // the end leaves the value
}

TEST_F(WindowScreenTest, OverallProgressIsProgressBar2WithText2) {
  // A leftover value other than 0, so that the 0 below can only come from StartOverallProgress.
  window_.SetProgressValue(Control::ProgressBar2, 7);
  screen_.StartOverallProgress(24);
  EXPECT_EQ(window_.ProgressMax(Control::ProgressBar2), 24);
  EXPECT_EQ(window_.ProgressValue(Control::ProgressBar2), 0);
  screen_.ShowOverallProgress(5, u"6/24");
  EXPECT_EQ(window_.ProgressValue(Control::ProgressBar2), 5);
  EXPECT_EQ(window_.Text(Control::Text2), u"6/24");
}

TEST_F(WindowScreenTest, EachKindOfQuestionHasItsButtonsAndItsAnswer) {
  struct Case {
    const char* what;
    Buttons buttons;
    Answer answer;
    bool expected;
  };
  const Case cases[] = {
      {"confirmed", Buttons::kOkCancel, Answer::kOk, true},
      {"cancelled", Buttons::kOkCancel, Answer::kCancel, false},
      {"yes", Buttons::kYesNo, Answer::kYes, true},
      {"no", Buttons::kYesNo, Answer::kNo, false},
  };
  for (const Case& c : cases) {
    // The answer has to be waiting before the question is asked, since Confirm and AskYes return
    // it in the same call.
    window_.QueueAnswer(c.answer);
    const bool got =
        c.buttons == Buttons::kOkCancel ? screen_.Confirm(u"確認") : screen_.AskYes(u"質問");
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(window_.Messages().back().buttons, c.buttons) << c.what;
  }
  screen_.Tell(u"お知らせ");
  EXPECT_EQ(window_.Messages().back().text, u"お知らせ");
  EXPECT_EQ(window_.Messages().back().buttons, Buttons::kOk);
}

TEST_F(WindowScreenTest, ChoicesAreCombo1sTextAndTheRunningStateIsTheOwners) {
  window_.SetText(Control::Combo1, u"0101 局");
  EXPECT_EQ(screen_.StationChoice(), u"0101 局");
  EXPECT_FALSE(screen_.BatchRunning());
  // Changed after the screen was built: the second answer shows that the function is asked again
  // and no earlier result is kept.
  running_ = true;
  EXPECT_TRUE(screen_.BatchRunning());
}

TEST_F(WindowScreenTest, YieldsAndMovesTheWindow) {
  int hooks = 0;
  window_.SetYieldHook([&] { ++hooks; });
  screen_.Yield();
  EXPECT_EQ(hooks, 1);
  screen_.MoveWindow(1, 1);
  EXPECT_EQ(window_.left(), 1);
  EXPECT_EQ(window_.top(), 1);
}

// List2 shows the entry rows: after every change it holds the same rows, and each new row is
// selected.
TEST(List2ViewTest, List2MirrorsTheEntryRowsAndSelectsEachNewRow) {
  TestWindow window;
  List2View view(window);
  EntryList entries;
  entries.SetView(&view);
  // Compares both sides afresh at each call, as it captures the window and the entries by
  // reference.
  auto mirrors = [&] { return window.Items(Control::List2) == entries.rows(); };
  entries.Append(u"a");
  entries.Append(u"b");
  EXPECT_TRUE(mirrors());
  EXPECT_EQ(window.ListIndex(Control::List2), 1);
  entries.Append(u"c");
  EXPECT_EQ(window.ListIndex(Control::List2), 2);
  entries.Replace(0, u"A");
  EXPECT_TRUE(mirrors());
  entries.Remove(1);
  EXPECT_TRUE(mirrors());
  // The rows went from a, b, c to A, b, c and then lost index 1. Spelling them out catches a
  // mistake that the list and its view share, which mirrors() cannot see.
  EXPECT_EQ(window.Items(Control::List2), (std::vector<std::u16string>{u"A", u"c"}));
  entries.Clear();
  EXPECT_EQ(window.ItemCount(Control::List2), 0);
}

}  // namespace
}  // namespace norvex
