#pragma once
// The answers of a message box that every window gives alike, and its line in the log.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/api/environment.h"
#include "platform/api/window.h"

namespace norvex {

// The first button of the set: OK, or Yes. An unattended run takes it.
Answer FirstButton(Buttons buttons);
// The answer of a box closed without a button: its last button (Cancel, No), or OK when that is
// the only one.
Answer ClosedAnswer(Buttons buttons);
// "MsgBox <text> -> <answer>", the text's line breaks as blanks, for a box answered without a
// person: the log is one line per entry.
std::u16string MessageLogLine(std::u16string_view text, Answer answer);
// The log line of a box that took its first button because nobody answered it within `waited`.
std::u16string UnansweredLogLine(std::u16string_view text, Buttons buttons,
                                 std::chrono::milliseconds waited);
// How long an unattended run's message box waits for an answer before it takes its first
// button: 60 s, or the whole seconds of NORVEX_MESSAGE_TIMEOUT (for tests).
std::chrono::milliseconds UnansweredTimeout(const Environment& environment);
// The text of a box that answers itself when nobody does: the message, an empty line, and how
// many seconds are left before it takes its first button. Lines end with a CR, as the message's.
std::u16string CountdownText(std::u16string_view text, Buttons buttons, int seconds_left);

}  // namespace norvex
