// The answers a message box gives without a person, and its line in the log.

#include "platform/common/window/message_boxes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

// A box with a single button gives the same answer both ways, so the kOk row expects kOk twice.
// With two buttons, kYesNo gives kYes unattended and kNo when closed.
TEST(MessageBoxes, UnattendedTakesTheFirstButtonAndClosingTheLast) {
  const struct {
    Buttons buttons;
    Answer first;
    Answer closed;
  } cases[] = {
      {Buttons::kOk, Answer::kOk, Answer::kOk},
      {Buttons::kOkCancel, Answer::kOk, Answer::kCancel},
      {Buttons::kYesNo, Answer::kYes, Answer::kNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    EXPECT_EQ(FirstButton(c.buttons), c.first);
    EXPECT_EQ(ClosedAnswer(c.buttons), c.closed);
  }
}

// CR and LF are each replaced by a space of their own, so "a\r\nb" comes out with two spaces. An
// empty text still keeps the spaces on both sides of it.
TEST(MessageBoxes, TheLogLineIsOneLineNamingTheAnswer) {
  const struct {
    std::u16string text;
    Answer answer;
    std::u16string line;
  } cases[] = {
      {u"終了しますか", Answer::kYes, u"MsgBox 終了しますか -> Yes"},
      {u"a\r\nb\rc\nd", Answer::kOk, u"MsgBox a  b c d -> OK"},
      {u"", Answer::kCancel, u"MsgBox  -> Cancel"},
      {u"x", Answer::kNo, u"MsgBox x -> No"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageLogLine(c.text, c.answer), c.line);
}

// The value counts only if it is all digits, at most six of them, and above zero; "2s" and " 4"
// fall back to 60.
TEST(MessageBoxes, AnUnattendedBoxWaitsAMinuteUnlessTheEnvironmentGivesWholeSeconds) {
  const struct {
    std::optional<std::string> value;
    int seconds;
  } cases[] =
      {
          {std::nullopt, 60}, {"", 60},        {"5", 5},   {"120", 120},
          {"0", 60},          {"-3", 60},      {"2s", 60}, {" 4", 60},
          {"999999", 999999}, {"1000000", 60},  // past six digits: no such wait is meant
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    testing::FakeEnvironment environment;
    // A nullopt row leaves the variable out altogether, so unset and empty are tested apart.
    if (c.value) environment.variables["NORVEX_MESSAGE_TIMEOUT"] = *c.value;
    EXPECT_EQ(UnansweredTimeout(environment), std::chrono::seconds(c.seconds));
  }
}

}  // namespace
}  // namespace norvex
