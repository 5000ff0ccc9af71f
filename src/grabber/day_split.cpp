/*
 * Works out which site days a grab covers, turns a day into a span of seconds, and finds which
 * spans an XMLTV text has programmes for. The last is a plain text scan: StartAttribute picks the
 * value out of each programme tag and StartSeconds moves it into the caller's time zone. Spans
 * include their start and exclude their end, and are comparable only when now was given in that
 * same zone.
 */
#include "grabber/day_split.h"

#include <algorithm>

namespace norvex::grabber {

namespace {

constexpr int64_t kDaySeconds = 24 * 60 * 60;
constexpr int64_t kDayStartSeconds = 5 * 60 * 60;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the start attribute of the element whose attributes begin at `at`, or empty.
std::string_view StartAttribute(std::string_view document, size_t at) {
  // Each turn reads one name="value" pair and jumps past its closing quote, so a '>' or the word
  // start inside another value is not mistaken for markup. Malformed text gives an empty result.
  while (at < document.size()) {
    while (at < document.size() && IsBlank(document[at])) ++at;
    if (at >= document.size() || document[at] == '>' || document[at] == '/') return {};
    const size_t name_from = at;
    while (at < document.size() && document[at] != '=' && !IsBlank(document[at]) &&
           document[at] != '>') {
      ++at;
    }
    const std::string_view name = document.substr(name_from, at - name_from);
    while (at < document.size() && IsBlank(document[at])) ++at;
    if (at >= document.size() || document[at] != '=') return {};
    ++at;
    while (at < document.size() && IsBlank(document[at])) ++at;
    if (at >= document.size() || (document[at] != '"' && document[at] != '\'')) return {};
    const size_t close = document.find(document[at], at + 1);
    if (close == std::string_view::npos) return {};
    if (name == "start") return document.substr(at + 1, close - at - 1);
    at = close + 1;
  }
  return {};
}

// "YYYYMMDDhhmm[ss] [+HHMM]" in serial seconds of the zone our_offset, or nullopt.
std::optional<int64_t> StartSeconds(std::string_view start, int64_t our_offset) {
  size_t digits = 0;
  while (digits < start.size() && digits < 14 && IsDigit(start[digits])) ++digits;
  // Twelve digits end at the minute and take zero seconds; any other count but fourteen is
  // refused, a date alone included.
  if (digits != 12 && digits != 14) return std::nullopt;
  const auto number = [&](size_t from, size_t length) {
    int n = 0;
    for (size_t k = from; k < from + length; ++k) n = n * 10 + (start[k] - '0');
    return n;
  };
  const DateTime t{number(0, 4), number(4, 2),  number(6, 2),
                   number(8, 2), number(10, 2), digits == 14 ? number(12, 2) : 0};
  std::string_view zone = start.substr(digits);
  while (!zone.empty() && IsBlank(zone.front())) zone.remove_prefix(1);
  // An offset that does not read is taken as our own, so the two cancel below and the time stays
  // as written. With +0900 as ours, 20:00 without an offset becomes 05:00 of the next day.
  const int64_t offset = zone.empty() ? 0 : TimeZoneOffsetSeconds(zone).value_or(our_offset);
  return ToSerialSeconds(t) - offset + our_offset;
}

}  // namespace

DayPick PickDays(int offset, std::optional<int> days) {
  DayPick pick;
  pick.first = offset;
  const int asked_last = days ? offset + *days - 1 : std::max(offset, kLastSiteDay);
  pick.last = std::min(asked_last, kLastSiteDay);
  // Offset 6 with 4 days asks for 6 to 9: last is 7, the first missing day 8, and left_out 2. With
  // offset 9 and 2 days, counting starts at 9, also giving 2, and the pick is empty.
  const int first_missing = std::max(offset, kLastSiteDay + 1);
  // Without --days only the site's own days are asked.
  if (days) pick.left_out = std::max(0, asked_last - first_missing + 1);
  return pick;
}

XmltvStartSpan BroadcastDay(const DateTime& now, int day) {
  // Counts from the calendar date in now: at 02:00, day 0 is the span that begins three hours
  // later.
  const int64_t midnight = DaysFromCivil(now.year, now.month, now.day) * kDaySeconds;
  const int64_t from = midnight + day * kDaySeconds + kDayStartSeconds;
  return {from, from + kDaySeconds};
}

std::vector<bool> DaysWithProgrammes(std::string_view document,
                                     const std::vector<XmltvStartSpan>& days,
                                     std::string_view time_zone) {
  std::vector<bool> held(days.size(), false);
  const int64_t our_offset = TimeZoneOffsetSeconds(time_zone).value_or(kJapanOffsetSeconds);
  constexpr std::string_view kElement = "<programme";
  for (size_t at = document.find(kElement); at != std::string_view::npos;
       at = document.find(kElement, at + 1)) {
    const size_t attributes = at + kElement.size();
    // A blank must follow the name, which passes over longer element names that begin the same
    // way.
    if (attributes >= document.size() || !IsBlank(document[attributes])) continue;
    const std::optional<int64_t> start =
        StartSeconds(StartAttribute(document, attributes), our_offset);
    if (!start) continue;
    for (size_t d = 0; d < days.size(); ++d) {
      // A start at exactly 05:00 belongs to the day beginning then, not to the one ending.
      if (*start >= days[d].from && *start < days[d].to) held[d] = true;
    }
  }
  return held;
}

}  // namespace norvex::grabber
