/*
 * Passes screen calls on to the wrapped ScreenPort, then redraws one status line through write_.
 * No call announces a day: NoticeNewDay compares target_date in the shared state with the date
 * seen last and counts the changes in day_. While day_ is 0, nothing is drawn. Interrupt wipes the
 * line so that other output can start on an empty one, and the next Draw puts it back.
 */
#include "shell/terminal_progress.h"

#include <utility>

#include "base/text.h"

namespace norvex {

namespace {

// Back to the line's start, and (after the text) the rest of the line cleared: a shorter line
// leaves nothing of a longer one behind.
constexpr char kLineStart[] = "\r";
constexpr char kClearToEnd[] = "\x1b[K";

}  // namespace

TerminalProgress::TerminalProgress(ScreenPort& screen, const AppState& state,
                                   std::function<void(std::string_view)> write)
    : screen_(screen), state_(state), write_(std::move(write)) {}

TerminalProgress::~TerminalProgress() { Finish(); }

void TerminalProgress::Interrupt() {
  if (!drawn_) return;
  write_(std::string(kLineStart) + kClearToEnd);
  drawn_ = false;
}

void TerminalProgress::Finish() {
  // The destructor calls this too, so the flag keeps the closing line from being written twice.
  if (finished_) return;
  finished_ = true;
  if (day_ == 0) return;
  Draw(u"終了");
  write_("\n");
  drawn_ = false;
}

bool TerminalProgress::NoticeNewDay() {
  // DateTime{} until the batch begins its first day.
  if (state_.batch.target_date == DateTime{} || state_.batch.target_date == date_) return false;
  date_ = state_.batch.target_date;
  ++day_;
  return true;
}

void TerminalProgress::Log(std::u16string_view line) {
  screen_.Log(line);
  if (NoticeNewDay()) Draw(u"受信中");
}

void TerminalProgress::LogAndSelect(std::u16string_view line) {
  screen_.LogAndSelect(line);
  if (NoticeNewDay()) Draw(u"受信中");
}

void TerminalProgress::ShowStatusNow(std::u16string_view text) {
  screen_.ShowStatusNow(text);
  // The result is not needed, but day_ and date_ must be current before the test below and Draw
  // read them.
  NoticeNewDay();
  if (day_ > 0) Draw(text);
}

void TerminalProgress::ShowOverallProgress(int value, std::u16string_view text) {
  screen_.ShowOverallProgress(value, text);
  NoticeNewDay();
  const auto& stations = state_.settings.stations;
  if (day_ == 0 || stations.empty()) return;
  // The remainder turns a running value into a place in the station list: with 8 stations, 10
  // gives index 2, shown as 3/8.
  const size_t s = static_cast<size_t>(value) % stations.size();
  Draw(u"局 " + Decimal(static_cast<int64_t>(s) + 1) + u"/" +
       Decimal(static_cast<int64_t>(stations.size())) + u" " + stations[s].name);
}

void TerminalProgress::Draw(std::u16string_view what) {
  const std::u16string line = Decimal(day_) + u"/" + Decimal(state_.summary.days_asked) +
                              u" 日目 " + FormatDate(date_) + u" " + std::u16string(what) +
                              u" / 番組 " +
                              DecimalWithSeparators(state_.summary.programmes_stored) + u" 件";
  write_(std::string(kLineStart) + "norvex4: " + TextToUtf8(line) + kClearToEnd);
  drawn_ = true;
}

}  // namespace norvex
