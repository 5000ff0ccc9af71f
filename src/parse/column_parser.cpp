#include "parse/column_parser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "base/genres.h"
#include "base/text.h"
#include "entries/entry_row.h"
#include "parse/end_time.h"

namespace norvex {

namespace {

constexpr size_t kStampLength = 16;
constexpr size_t kStampDigits = 12;

// A station id is six characters; in a cell id the time stamp follows it.
constexpr int32_t kStationIdLength = 6;
// A span's text ends where its closing tag begins.
constexpr std::string_view kSpanClose = "</span>";
constexpr auto kSpanCloseLength = static_cast<int64_t>(kSpanClose.size());
// A genre class: the prefix and a three-digit number, or a longer name such as "genre-102104".
constexpr auto kGenrePrefixLength = static_cast<int32_t>(kGenreClassPrefix.size());
constexpr int32_t kGenreNumberLength = 3;
// As much of an unknown genre class as the log shows.
constexpr int32_t kGenreClassShown = 15;

// Positions and counts are worked out in 64 bits and brought back into the 32-bit range of the
// page routines; anything past the range lies past the page, where those routines read nothing.
int32_t Pos(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// The byte at pos, or 0 outside the page.
unsigned char ByteAt(const PageContext& ctx, int64_t pos) {
  if (pos < 0 || pos >= static_cast<int64_t>(ctx.page.size())) return 0;
  return ctx.page[static_cast<size_t>(pos)];
}

// The needle of a cell id: id=" and the prefix, as bytes. Empty when the prefix holds a
// character that no page byte can equal.
std::string CellIdNeedle(std::u16string_view prefix) {
  std::string needle = "id=\"";
  for (char16_t c : prefix) {
    if (c > 0xFF) return {};
    needle.push_back(static_cast<char>(c));
  }
  return needle;
}

// The characters of a cell id's time stamp, kept in place: two are read for every cell.
struct Stamp {
  std::array<char16_t, kStampLength> chars{};
  size_t size = 0;
  std::u16string_view view() const { return {chars.data(), size}; }
};

// The 16 characters at a cell id position (BytesAsText) with the "-" form shifted to the time
// stamp. Returns false (leaving the characters read in stamp) unless they carry a whole time
// stamp whose first character is "2".
bool ReadStamp(const PageContext& ctx, int64_t cell_id_position, Stamp& stamp) {
  const auto n = static_cast<int64_t>(ctx.page.size());
  const int64_t from = std::clamp<int64_t>(Pos(cell_id_position), 0, n);
  const int64_t to = std::clamp<int64_t>(Pos(cell_id_position) + int64_t{kStampLength}, 0, n);
  stamp.size = 0;
  for (int64_t k = from; k < to; ++k) {
    const unsigned char b = ctx.page[static_cast<size_t>(k)];
    char16_t c = b;
    if (b >= 0x80) {
      // A byte of its own in the code page: half-width katakana, or "?" for a lead byte.
      const char byte = static_cast<char>(b);
      const std::u16string one = ctx.charset.SJisToText(std::string_view(&byte, 1));
      c = one.empty() ? u'?' : one[0];
    }
    // The row's first TAB must be the one after its title: a TAB byte of a damaged stamp would
    // cut the row inside the start or end text.
    stamp.chars[stamp.size++] = c == u'\t' ? u'?' : c;
  }
  if (stamp.size >= 14 && stamp.chars[13] == u'-') {
    std::copy(stamp.chars.begin() + 1,
              stamp.chars.begin() + static_cast<std::ptrdiff_t>(stamp.size), stamp.chars.begin());
    --stamp.size;
  }
  // A page cut inside the stamp leaves too few characters for a date and time.
  return stamp.size != 0 && stamp.chars[0] == u'2' && stamp.size >= kStampDigits;
}

// "yyyy/mm/dd hh:mm" from the 12 characters of a time stamp.
std::u16string StampText(std::u16string_view s) {
  std::u16string t;
  t.reserve(16);
  t.append(s.substr(0, 4)).push_back(u'/');
  t.append(s.substr(4, 2)).push_back(u'/');
  t.append(s.substr(6, 2)).push_back(u' ');
  t.append(s.substr(8, 2)).push_back(u':');
  t.append(s.substr(10, 2));
  return t;
}

// DecodeMarkupText over [from, to), nothing when the stretch is empty or reversed.
std::u16string DecodeBetween(const PageContext& ctx, int64_t from, int64_t to, int convert) {
  if (to <= from) return {};
  return DecodeMarkupText(ctx, Pos(from), Pos(to - from), convert);
}

// The text of a span whose class name ends just before marker, from after the tag up to the
// closing tag. The marker moves one byte on when the tag's '>' comes a byte late.
struct SpanText {
  int64_t marker = 0;
  int32_t close_end = 0;  // just after the closing tag, 0 when there is none
  std::u16string text;
};

SpanText ReadSpan(const PageContext& ctx, int64_t marker, int32_t column_end) {
  SpanText span;
  span.marker = marker;
  if (ByteAt(ctx, span.marker + kClassToText) == '>') ++span.marker;
  span.close_end = FindBytes(ctx, Pos(span.marker), column_end, kSpanClose);
  if (span.close_end != 0) {
    span.text = DecodeBetween(ctx, span.marker + kClassToText,
                              static_cast<int64_t>(span.close_end) - kSpanCloseLength, 1);
  }
  return span;
}

// The times of a cell: its own start and the next cell's start, which is its end.
struct CellTimes {
  int64_t stamp_start = 0;  // this cell's time stamp
  int32_t next_id_end = 0;  // just after the next cell's id needle
  std::u16string start_text;
  std::u16string end_text;
};

// "yyyy/mm/dd" of date in buffer, without a string of its own: it is compared once per cell.
std::u16string_view DateText(const DateTime& date, std::array<char16_t, 10>& buffer) {
  const auto digits = [&buffer](size_t at, int value, int count) {
    for (int k = count - 1; k >= 0; --k, value /= 10) {
      buffer[at + static_cast<size_t>(k)] = static_cast<char16_t>(u'0' + value % 10);
    }
  };
  digits(0, date.year, 4);
  buffer[4] = u'/';
  digits(5, date.month, 2);
  buffer[7] = u'/';
  digits(8, date.day, 2);
  return {buffer.data(), buffer.size()};
}

// FindBytes for a cell id, answered from the previous cell's search for this one where that
// holds.
int32_t FindCellId(const PageContext& ctx, int32_t start, int32_t column_end,
                   std::string_view id_needle, const GenreSearch* memo) {
  if (memo != nullptr && memo->id_found != 0 && memo->id_column_end == column_end &&
      start >= memo->id_start &&
      static_cast<int64_t>(start) <=
          static_cast<int64_t>(memo->id_found) - static_cast<int64_t>(id_needle.size())) {
    return memo->id_found;
  }
  return FindBytes(ctx, start, column_end, id_needle);
}

// False when the column holds no further cell of the target broadcast day with a next cell.
bool ReadCellTimes(const PageContext& ctx, const BatchFields& batch, std::string_view id_needle,
                   int32_t start, int32_t column_end, CellTimes& times, GenreSearch* memo) {
  const int32_t id_end = FindCellId(ctx, start, column_end, id_needle, memo);
  if (id_end == 0) return false;
  times.stamp_start = static_cast<int64_t>(id_end) + kStationIdLength;

  Stamp stamp;
  if (!ReadStamp(ctx, times.stamp_start, stamp)) {
    if (ctx.settings.debug_level > 0) ctx.host.Log(u"日付1 sdate " + std::u16string(stamp.view()));
    return false;
  }
  times.start_text = StampText(stamp.view());

  // A cell from 05:00 of a later date on belongs to the next broadcast day.
  std::array<char16_t, 10> date;
  if (std::u16string_view(times.start_text).substr(11) >= u"05:00" &&
      std::u16string_view(times.start_text).substr(0, 10) > DateText(batch.target_date, date)) {
    return false;
  }

  times.next_id_end = FindBytes(ctx, Pos(times.stamp_start), column_end, id_needle);
  if (times.next_id_end == 0) return false;
  if (memo != nullptr) {
    memo->id_start = Pos(times.stamp_start);
    memo->id_column_end = column_end;
    memo->id_found = times.next_id_end;
  }
  if (!ReadStamp(ctx, static_cast<int64_t>(times.next_id_end) + kStationIdLength, stamp)) {
    if (ctx.settings.debug_level > 0) ctx.host.Log(u"日付2 edate " + std::u16string(stamp.view()));
    return false;
  }
  times.end_text = StampText(stamp.view());
  return true;
}

}  // namespace

int32_t ParseStationColumn(const PageContext& ctx, const BatchFields& batch, int32_t start,
                           std::u16string_view station_name, EntryList& entries) {
  ctx.host.Log(u"______");
  const int32_t column_start = FindBytesToEnd(ctx, start, "cell-station-top-");
  if (column_start == 0) return 0;
  const std::u16string station_id = DecodeText(ctx, column_start, kStationIdLength, 0);

  std::u16string page_title;
  const int32_t title_start = FindBytesToEnd(ctx, column_start, "title=\"");
  if (title_start != 0) {
    const int32_t title_end = FindBytesToEnd(ctx, title_start, "\"");
    if (title_end != 0) {
      page_title = DecodeBetween(ctx, title_start, static_cast<int64_t>(title_end) - 1, 0);
    }
  }

  const int32_t column_end = FindBytesToEnd(ctx, column_start, "cell-station-bottom-");
  if (column_end == 0) return 0;

  std::u16string line = station_id;
  line += u' ';
  line += page_title;
  line += u" to ";
  line += station_name;
  line += u'\t';
  line += DecimalWithSeparators(static_cast<int64_t>(column_end) - column_start);
  line += u"バイト";
  ctx.host.Log(line);

  GenreSearch genre_search;
  int32_t p = column_start;
  while (p != 0) {
    p = ParseProgramCell(ctx, batch, p, column_end, entries, &genre_search);
    if (!ctx.host.BatchRunning()) return 0;
  }
  return column_end;
}

int32_t ParseProgramCell(const PageContext& ctx, const BatchFields& batch, int32_t start,
                         int32_t column_end, EntryList& entries, GenreSearch* genre_search) {
  const std::u16string genre = GenreCode(ctx, start, column_end, genre_search);

  const std::string id_needle = CellIdNeedle(batch.cell_id_prefix);
  if (id_needle.empty()) return 0;
  CellTimes times;
  if (!ReadCellTimes(ctx, batch, id_needle, start, column_end, times, genre_search)) return 0;

  const bool estimate = ctx.settings.etime_mode == 1;
  const int rows_before = static_cast<int>(entries.size());
  std::u16string e1date;
  if (estimate) {
    e1date = EstimateEndFromHeight(ctx, Pos(times.stamp_start), times.start_text, rows_before,
                                   FormatDateMinute(batch.broadcast_day_start));
  }

  const int32_t title_marker = FindBytes(ctx, Pos(times.stamp_start), column_end, "schedule-title");
  if (title_marker == 0) return 0;
  const SpanText title = ReadSpan(ctx, title_marker, column_end);
  if (title.close_end == 0) return 0;

  // A summary is this cell's only when it begins before the next cell's id. Searched to the
  // column's end, a cell without one would take a later cell's and the cells up to it would
  // be skipped.
  const int64_t next_cell =
      static_cast<int64_t>(times.next_id_end) - static_cast<int64_t>(id_needle.size());
  SpanText summary;
  const int32_t summary_marker =
      FindBytes(ctx, title.close_end, Pos(next_cell - 1), "schedule-summary");
  if (summary_marker != 0) summary = ReadSpan(ctx, summary_marker, column_end);

  if (estimate) {
    SettleEndTime(ctx, batch, e1date, times.start_text, times.end_text, title.text,
                  Pos(summary.marker), rows_before);
  }

  if (times.start_text > times.end_text) {
    ctx.host.Log(u"＊＊＊＊＊Start>End " + times.start_text);
  }

  std::array<char16_t, 10> date;
  entries.Append(MakeEntryRow(DateText(batch.target_date, date), times.start_text, times.end_text,
                              genre, title.text, summary.text));

  // Without a summary marker the next cell's search starts after this title, which lies after
  // this cell's id and before the next cell's genre class and id.
  if (summary.marker == 0) return title.close_end;
  return Pos(summary.marker + 1);
}

namespace {

// FindBytes for the genre class, answered from the column's last search where that holds. With
// a debug level the search runs anyway, for its log line of an absent class.
int32_t FindGenreClass(const PageContext& ctx, int32_t start, int32_t column_end,
                       GenreSearch* memo) {
  if (memo == nullptr) return FindBytes(ctx, start, column_end, kGenreClassPrefix);
  const bool same_answer = memo->column_end == column_end && memo->start >= 0 &&
                           start >= memo->start &&
                           (memo->found != 0 ? start <= memo->found - kGenrePrefixLength
                                             : ctx.settings.debug_level == 0);
  if (!same_answer) {
    memo->start = start;
    memo->column_end = column_end;
    memo->found = FindBytes(ctx, start, column_end, kGenreClassPrefix);
  }
  return memo->found;
}

}  // namespace

std::u16string GenreCode(const PageContext& ctx, int32_t start, int32_t column_end,
                         GenreSearch* genre_search) {
  const int32_t number_start = FindGenreClass(ctx, start, column_end, genre_search);
  std::u16string genre_class;
  if (number_start != 0) {
    // Where the bytes after the prefix are ASCII, each is a character of its own: the few
    // compared are read without the whole class, which a line of the log needs only.
    constexpr auto kCompared = static_cast<int32_t>(kSpecialGenreNumber.size());
    bool special = false;
    bool ascii = true;
    for (int32_t k = 0; k < kCompared && ascii; ++k) {
      // ByteAt's 0 stands for a byte outside the page as well.
      const unsigned char b = ByteAt(ctx, number_start + k);
      ascii = b != 0 && b < 0x80;
    }
    if (ascii) {
      special = DecodeText(ctx, number_start, kCompared, 0) == kSpecialGenreNumber;
    } else {
      genre_class = DecodeText(ctx, number_start - kGenrePrefixLength, kGenreClassShown, 0);
      // The text begins with the prefix that was found.
      special = std::u16string_view(genre_class)
                    .substr(kGenreClassPrefix.size())
                    .starts_with(kSpecialGenreNumber);
    }
    if (special) return std::u16string(kSpecialGenreKey);
    const std::u16string number = DecodeText(ctx, number_start, kGenreNumberLength, 0);
    if (const Genre* genre = GenreOfNumber(number)) return std::u16string(genre->key);
    if (ascii) {
      genre_class = DecodeText(ctx, number_start - kGenrePrefixLength, kGenreClassShown, 0);
    }
  }
  ctx.host.Log(genre_class);
  return std::u16string(kUnknownGenreKey);
}

}  // namespace norvex
