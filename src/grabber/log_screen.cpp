#include "grabber/log_screen.h"

#include "base/text.h"

namespace norvex::grabber {

namespace {

// One line of text: the line breaks of a message box and other control characters become
// blanks or "?".
std::string OneLine(std::u16string_view line) {
  std::u16string shown(line);
  for (char16_t& c : shown) {
    // Each character is replaced by itself, so "\r\n" becomes two blanks; a tab stays as it is.
    if (c == u'\r' || c == u'\n') {
      c = u' ';
    } else if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) {
      c = u'?';
    }
  }
  return TextToUtf8(shown) + "\n";
}

// A message box that nobody is there to answer takes its first button, and says so as the
// window's log would.
std::u16string BoxLine(std::u16string_view text, std::u16string_view answer) {
  std::u16string line = u"MsgBox ";
  line += text;
  line += u" -> ";
  line += answer;
  return line;
}

}  // namespace

LogScreen::LogScreen(LineWriter write, bool quiet, std::function<bool()> end_requested)
    : write_(std::move(write)), quiet_(quiet), end_requested_(std::move(end_requested)) {}

void LogScreen::Log(std::u16string_view line) {
  std::string text = OneLine(line);
  if (quiet_) {
    kept_.push_back(std::move(text));
  } else {
    write_(text);
  }
}

void LogScreen::WriteKeptLines() {
  for (const std::string& line : kept_) write_(line);
  // Emptied so that a second call does not repeat the lines.
  kept_.clear();
}

void LogScreen::Tell(std::u16string_view text) { Log(BoxLine(text, u"OK")); }

bool LogScreen::Confirm(std::u16string_view text) {
  Log(BoxLine(text, u"OK"));
  return true;
}

bool LogScreen::AskYes(std::u16string_view text) {
  Log(BoxLine(text, u"Yes"));
  return true;
}

}  // namespace norvex::grabber
