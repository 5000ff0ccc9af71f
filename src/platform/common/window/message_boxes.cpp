/*
 * Works out what a message box answers when nobody presses a button, and builds the texts that
 * tell of it. FirstButton is the shared choice: the countdown's caption and the log line of an
 * unanswered box both come from it, so they name the same button. No function here keeps state or
 * shows a window.
 */
#include "platform/common/window/message_boxes.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "base/text.h"

namespace norvex {

namespace {

const char16_t* AnswerName(Answer a) {
  switch (a) {
    case Answer::kOk:
      return u"OK";
    case Answer::kCancel:
      return u"Cancel";
    case Answer::kYes:
      return u"Yes";
    case Answer::kNo:
      return u"No";
  }
  return u"";
}

// The first button as a Japanese desktop labels it.
const char16_t* FirstButtonCaption(Buttons buttons) {
  return FirstButton(buttons) == Answer::kYes ? u"はい" : u"OK";
}

}  // namespace

Answer FirstButton(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOk:
    case Buttons::kOkCancel:
      return Answer::kOk;
    case Buttons::kYesNo:
      return Answer::kYes;
  }
  return Answer::kOk;
}

Answer ClosedAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOk:
      return Answer::kOk;
    case Buttons::kOkCancel:
      return Answer::kCancel;
    case Buttons::kYesNo:
      return Answer::kNo;
  }
  return Answer::kCancel;
}

std::u16string MessageLogLine(std::u16string_view text, Answer answer) {
  // The log is one line per entry: the message's line breaks become blanks.
  std::u16string line = u"MsgBox " + LineBreaksToBlanks(text);
  line += u" -> ";
  line += AnswerName(answer);
  return line;
}

std::u16string CountdownText(std::u16string_view text, Buttons buttons, int seconds_left) {
  std::u16string shown(text);
  shown += u"\r\r応答がなければ、あと ";
  shown += Decimal(static_cast<int64_t>(seconds_left));
  shown += u" 秒で「";
  shown += FirstButtonCaption(buttons);
  shown += u"」を選びます";
  return shown;
}

std::u16string UnansweredLogLine(std::u16string_view text, Buttons buttons,
                                 std::chrono::milliseconds waited) {
  // The wait is cut to whole seconds, not rounded: kYesNo after 61,500 ms logs "-> Yes" and 61
  // seconds.
  std::u16string line = MessageLogLine(text, FirstButton(buttons));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  line += u" (" + Decimal(static_cast<int64_t>(seconds)) + u" 秒応答がないため最初のボタン)";
  return line;
}

std::chrono::milliseconds UnansweredTimeout(const Environment& environment) {
  const std::optional<std::string> value = environment.Variable("NORVEX_MESSAGE_TIMEOUT");
  // At most six characters, all digits, so stoi neither throws nor overflows: 999999 is the
  // largest value it meets. An unset, empty, signed or longer value gets the 60 s below, and so
  // does "0"; "007" gives 7 s.
  if (value && !value->empty() && value->size() <= 6 &&
      std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int seconds = std::stoi(*value);
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(60);
}

}  // namespace norvex
