#include "parse/column_parser.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/text.h"
#include "base/window_log.h"
#include "entries/entry_row.h"
#include "parse/end_time.h"

namespace norvex {

namespace {

constexpr char16_t kGenreNumbers[] = u"100 101 102 103 104 105 106 107 108 109 110 111 115 ";
constexpr char16_t kGenreKeys[] = u"J*  D*  J0  B*  F*  G*  C*  I*  H*  E*  K*  H2  L*  ";
constexpr size_t kGenreSlot = 4;
constexpr size_t kStampLength = 16;
constexpr size_t kStampDigits = 12;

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

// The 16 characters at a cell id position with the "-" form shifted to the time stamp. Returns
// false (leaving the characters read in stamp) unless they carry a whole time stamp whose first
// character is "2".
bool ReadStamp(const PageContext& ctx, int64_t cell_id_position, std::u16string& stamp) {
  stamp = BytesAsText(ctx, Pos(cell_id_position), kStampLength);
  // The row's first TAB must be the one after its title: a TAB byte of a damaged stamp would cut
  // the row inside the start or end text.
  std::replace(stamp.begin(), stamp.end(), u'\t', u'?');
  if (stamp.size() >= 14 && stamp[13] == u'-') stamp.erase(0, 1);
  // A page cut inside the stamp leaves too few characters for a date and time.
  return !stamp.empty() && stamp[0] == u'2' && stamp.size() >= kStampDigits;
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

// DecodeText over [from, to), nothing when the stretch is empty or reversed.
std::u16string DecodeBetween(const PageContext& ctx, int64_t from, int64_t to, int convert) {
  if (to <= from) return {};
  return DecodeText(ctx, Pos(from), Pos(to - from), convert);
}

}  // namespace

int32_t ParseStationColumn(const PageContext& ctx, const BatchFields& batch, int32_t start,
                           std::u16string_view station_name) {
  Log(ctx.window, u"______");
  const int32_t column_start = FindBytesToEnd(ctx, start, "cell-station-top-");
  if (column_start == 0) return 0;
  const std::u16string station_id = DecodeText(ctx, column_start, 6, 0);

  std::u16string page_title;
  const int32_t t = FindBytesToEnd(ctx, column_start, "title=\"");
  if (t != 0) {
    const int32_t q = FindBytesToEnd(ctx, t, "\"");
    if (q != 0) page_title = DecodeBetween(ctx, t, static_cast<int64_t>(q) - 1, 0);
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
  Log(ctx.window, line);

  int32_t p = column_start;
  while (p != 0) {
    p = ParseProgramCell(ctx, batch, p, column_end);
    if (!BatchRunning(ctx.window)) return 0;
  }
  return column_end;
}

int32_t ParseProgramCell(const PageContext& ctx, const BatchFields& batch, int32_t start,
                         int32_t column_end) {
  const std::u16string genre = GenreCode(ctx, start, column_end);

  const std::string id_needle = CellIdNeedle(batch.cell_id_prefix);
  if (id_needle.empty()) return 0;
  const int32_t id = FindBytes(ctx, start, column_end, id_needle);
  if (id == 0) return 0;
  const int64_t cell_id_position = static_cast<int64_t>(id) + 6;

  std::u16string stamp;
  if (!ReadStamp(ctx, cell_id_position, stamp)) {
    if (ctx.settings.debug_level > 0) Log(ctx.window, u"日付1 sdate " + stamp);
    return 0;
  }
  const std::u16string start_text = StampText(stamp);

  // A cell from 05:00 of a later date on belongs to the next broadcast day.
  if (std::u16string_view(start_text).substr(11) >= u"05:00" &&
      std::u16string_view(start_text).substr(0, 10) > batch.target_date) {
    return 0;
  }

  const int32_t next_id = FindBytes(ctx, Pos(cell_id_position), column_end, id_needle);
  if (next_id == 0) return 0;
  if (!ReadStamp(ctx, static_cast<int64_t>(next_id) + 6, stamp)) {
    if (ctx.settings.debug_level > 0) Log(ctx.window, u"日付2 edate " + stamp);
    return 0;
  }
  std::u16string end_text = StampText(stamp);

  const bool estimate = ctx.settings.etime_mode == 1;
  const int rows_before = ctx.window.ItemCount(Control::List2);
  std::u16string e1date;
  if (estimate) {
    e1date = EstimateEndFromHeight(ctx, Pos(cell_id_position), start_text, rows_before,
                                   batch.broadcast_day_start);
  }

  int64_t l = FindBytes(ctx, Pos(cell_id_position), column_end, "schedule-title");
  if (l == 0) return 0;
  if (ByteAt(ctx, l + 2) == '>') ++l;
  const int32_t m = FindBytes(ctx, Pos(l), column_end, "</span>");
  if (m == 0) return 0;
  const std::u16string title = DecodeBetween(ctx, l + 2, static_cast<int64_t>(m) - 7, 1);

  // A summary is this cell's only when it begins before the next cell's id. Searched to the
  // column's end, a cell without one would take a later cell's and the cells up to it would
  // be skipped.
  const int64_t next_cell = static_cast<int64_t>(next_id) - static_cast<int64_t>(id_needle.size());
  std::u16string summary;
  int64_t o = FindBytes(ctx, m, Pos(next_cell - 1), "schedule-summary");
  if (o != 0) {
    if (ByteAt(ctx, o + 2) == '>') ++o;
    const int32_t r = FindBytes(ctx, Pos(o), column_end, "</span>");
    if (r != 0) summary = DecodeBetween(ctx, o + 2, static_cast<int64_t>(r) - 7, 1);
  }

  if (estimate) {
    SettleEndTime(ctx, batch, e1date, start_text, end_text, title, Pos(o), rows_before);
  }

  if (start_text > end_text) Log(ctx.window, u"＊＊＊＊＊Start>End " + start_text);

  ctx.window.AddItem(Control::List2,
                     MakeEntryRow(batch.target_date, start_text, end_text, genre, title, summary));
  ctx.window.SetListIndex(Control::List2, ctx.window.ItemCount(Control::List2) - 1);

  // Without a summary marker the next cell's search starts after this title, which lies after
  // this cell's id and before the next cell's genre class and id.
  if (o == 0) return m;
  return Pos(o + 1);
}

std::u16string GenreCode(const PageContext& ctx, int32_t start, int32_t column_end) {
  const int32_t c = FindBytes(ctx, start, column_end, "genre-");
  std::u16string genre_class;
  if (c != 0) {
    genre_class = DecodeText(ctx, c - 6, 15, 0);
    if (genre_class.starts_with(u"genre-102104")) return u"L1";
    const std::u16string number = DecodeText(ctx, c, 3, 0);
    // Only a whole slot of the number text is a genre number: a value such as "0 1" also
    // occurs in the text, across two slots, and would pick a code out of the gaps.
    if (number.size() == 3) {
      const size_t p = std::u16string_view(kGenreNumbers).find(number);
      if (p != std::u16string_view::npos && p % kGenreSlot == 0) {
        return std::u16string(std::u16string_view(kGenreKeys).substr(p, 2));
      }
    }
  }
  Log(ctx.window, genre_class);
  return u"Lz";
}

}  // namespace norvex
