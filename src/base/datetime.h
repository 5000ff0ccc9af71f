#pragma once
// Civil date-time values and the text forms the system uses for them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvex {

// A local date and time of day, second resolution. No time zone: everything is local time.
struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int year, int month, int day);
// Seconds since 1970-01-01 00:00:00 of the same calendar, as if it were UTC.
int64_t ToSerialSeconds(const DateTime& t);
DateTime FromSerialSeconds(int64_t seconds);

DateTime AddDays(const DateTime& t, int64_t days);
DateTime AddSeconds(const DateTime& t, int64_t seconds);

// "yyyy/mm/dd".
std::u16string FormatDate(const DateTime& t);
// "yyyy/mm/dd hh:mm".
std::u16string FormatDateMinute(const DateTime& t);
// The general date form of log lines: "2026/12/22 9:05:03" (hour without a leading zero).
std::u16string FormatGeneralDate(const DateTime& t);
// "yyyymmdd".
std::string FormatCompactDate(const DateTime& t);
// The guide database's text of a date-time: "yyyy-mm-dd hh:mm:ss".
std::string FormatDatabaseDateTime(const DateTime& t);

// Reads "yyyy/mm/dd" (midnight) or "yyyy/mm/dd hh:mm" (seconds zero); nullopt when the text has
// neither form or names no real date or time.
std::optional<DateTime> ParseDateText(std::u16string_view text);
// Reads FormatDatabaseDateTime's text; nullopt for any other text or one that names no real date
// or time.
std::optional<DateTime> ParseDatabaseDateTime(std::u16string_view text);

// Japan's offset from UTC, the guide's zone unless a setting names another.
inline constexpr int64_t kJapanOffsetSeconds = 9 * 3600;

// The offset from UTC in seconds of a "+HHMM" or "-HHMM" text; nullopt for any other text.
std::optional<int64_t> TimeZoneOffsetSeconds(std::string_view text);

// The date and time in the zone time_zone ("+HHMM" or "-HHMM"; Japan's when the text is not one)
// of a moment given in seconds since 1970-01-01 00:00:00 UTC.
DateTime GuideTime(int64_t unix_seconds, std::string_view time_zone);

// True for an offset from UTC of the form "+HHMM" or "-HHMM", at most 14 hours and 59 minutes.
bool IsTimeZoneOffset(std::u16string_view text);

}  // namespace norvex
