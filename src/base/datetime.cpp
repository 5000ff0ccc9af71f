/*
 * Converts between calendar fields and a count of seconds since 1970-01-01, and between those
 * fields and fixed-layout texts. Date arithmetic goes through the count: AddDays calls AddSeconds,
 * which turns the fields into seconds, adds, and splits the sum again, so month ends and leap
 * years need no handling there. The parsers check lengths, separators and ranges before they give
 * a value, and GuideTime adds a zone's offset to a UTC count before splitting it. Nothing here
 * keeps state between calls.
 */
#include "base/datetime.h"

#include <cstdio>

#include "base/text.h"

namespace norvex {

// The year is counted from March, which puts a leap day at its end, so one formula gives the days
// before each month. For 2000-03-01, era is 5 and doe is 0, giving 5 * 146097 - 719468 = 11017.
int64_t DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  // Integer division truncates toward zero, so a negative year is shifted first to round down: y =
  // -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, doe = 146096, this
  // is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year too far.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp 10 and 11 are January and February, which belong to the next calendar year, hence the added
  // year below.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::u16string Ascii(const char* s) { return AsciiToText(s); }

}  // namespace

int64_t ToSerialSeconds(const DateTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime FromSerialSeconds(int64_t seconds) {
  // Rounding down keeps rest in 0 to 86399 before 1970 too: -1 second gives day -1 and rest 86399,
  // which is 1969-12-31 23:59:59.
  const int64_t days = FloorDiv(seconds, 86400);
  int64_t rest = seconds - days * 86400;
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  rest %= 3600;
  t.minute = static_cast<int>(rest / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

DateTime AddDays(const DateTime& t, int64_t days) { return AddSeconds(t, days * 86400); }

DateTime AddSeconds(const DateTime& t, int64_t seconds) {
  return FromSerialSeconds(ToSerialSeconds(t) + seconds);
}

namespace {

// Appends n as exactly width decimal digits (the form's fields are zero-padded).
void AppendDigits(std::u16string& out, int n, int width) {
  // Room for a width of at most 8. n must not be negative, and digits beyond width are dropped
  // from the front: 12345 in width 4 gives 2345.
  char16_t buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

std::u16string FormatDate(const DateTime& t) {
  std::u16string out;
  out.reserve(10);
  AppendDigits(out, t.year, 4);
  out += u'/';
  AppendDigits(out, t.month, 2);
  out += u'/';
  AppendDigits(out, t.day, 2);
  return out;
}

std::u16string FormatDateMinute(const DateTime& t) {
  std::u16string out = FormatDate(t);
  out += u' ';
  AppendDigits(out, t.hour, 2);
  out += u':';
  AppendDigits(out, t.minute, 2);
  return out;
}

std::u16string FormatGeneralDate(const DateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return Ascii(buf);
}

std::string FormatCompactDate(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

std::string FormatDatabaseDateTime(const DateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::optional<DateTime> ParseDateText(std::u16string_view text) {
  // Only these two lengths pass, which keeps every fixed index below inside the text.
  if (text.size() != 10 && text.size() != 16) return std::nullopt;
  auto digits = [&](size_t from, size_t count, int& out) {
    const std::optional<int64_t> value = ReadDecimal(text.substr(from, count));
    out = static_cast<int>(value.value_or(0));
    return value.has_value();
  };
  DateTime t;
  if (!digits(0, 4, t.year) || text[4] != u'/' || !digits(5, 2, t.month) || text[7] != u'/' ||
      !digits(8, 2, t.day)) {
    return std::nullopt;
  }
  if (text.size() == 16) {
    if (text[10] != u' ' || !digits(11, 2, t.hour) || text[13] != u':' ||
        !digits(14, 2, t.minute)) {
      return std::nullopt;
    }
  }
  // February has 29 here; the leap year test below then refuses a date such as 2023/02/29.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it is used as an index into the table.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kMonthDays[t.month - 1]) {
    return std::nullopt;
  }
  if (t.month == 2 && t.day == 29 &&
      !((t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0)) {
    return std::nullopt;
  }
  if (t.hour > 23 || t.minute > 59) return std::nullopt;
  return t;
}

namespace {

// The digits of text[from, from + count) as a number, or -1.
int DigitsOr(std::u16string_view text, size_t from, size_t count) {
  return static_cast<int>(ReadDecimal(text.substr(from, count)).value_or(-1));
}

}  // namespace

std::optional<DateTime> ParseDatabaseDateTime(std::u16string_view s) {
  if (s.size() != 19 || s[4] != u'-' || s[7] != u'-' || s[10] != u' ' || s[13] != u':' ||
      s[16] != u':') {
    return std::nullopt;
  }
  // A field that is not a number becomes -1 and fails the range checks below.
  const DateTime t{DigitsOr(s, 0, 4),  DigitsOr(s, 5, 2),  DigitsOr(s, 8, 2),
                   DigitsOr(s, 11, 2), DigitsOr(s, 14, 2), DigitsOr(s, 17, 2)};
  // Month and day have no upper bound here because the round trip below catches both: 2026-02-30
  // comes back as 2026-03-02, and month 13 as January of the next year.
  if (t.year < 0 || t.month < 1 || t.day < 1 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  // A day past the month's end comes back as another date.
  if (FromSerialSeconds(ToSerialSeconds(t)) != t) return std::nullopt;
  return t;
}

bool IsTimeZoneOffset(std::u16string_view text) {
  if (text.size() != 5 || (text[0] != u'+' && text[0] != u'-')) return false;
  const int hours = DigitsOr(text, 1, 2);
  const int minutes = DigitsOr(text, 3, 2);
  return hours >= 0 && hours <= 14 && minutes >= 0 && minutes <= 59;
}

std::optional<int64_t> TimeZoneOffsetSeconds(std::string_view text) {
  std::u16string wide(text.begin(), text.end());
  if (!IsTimeZoneOffset(wide)) return std::nullopt;
  // The check above has ruled out -1 from DigitsOr. The sign covers hours and minutes together:
  // "-0330" gives -(10800 + 1800) = -12600.
  const int64_t magnitude =
      DigitsOr(wide, 1, 2) * int64_t{3600} + DigitsOr(wide, 3, 2) * int64_t{60};
  return wide[0] == u'-' ? -magnitude : magnitude;
}

DateTime GuideTime(int64_t unix_seconds, std::string_view time_zone) {
  return FromSerialSeconds(unix_seconds +
                           TimeZoneOffsetSeconds(time_zone).value_or(kJapanOffsetSeconds));
}

}  // namespace norvex
