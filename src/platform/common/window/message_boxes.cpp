#include "platform/common/window/message_boxes.h"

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

}  // namespace norvex
