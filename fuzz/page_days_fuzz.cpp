// The page-day census against its contract: a column's programme time runs from each cell's
// start to the next one's, the last cell unmeasured, and splits at the asked day's 05:00 and the
// next day's. From a column made of the input, a cell of the day added after its last cell, an
// earlier one before its first and a later one after its last each add one cell and exactly
// their new interval's minutes, inside and outside the day, as that reading gives them.
//
// Input: byte 0 the asked day (2020/01/01 on), bytes 1-2 the first cell's start (minutes from
// the asked day's 05:00, -3 to +3 days), byte 3 bit 0 the long form of cell ids; then per cell a
// gap byte (5 minutes each) and, for the three added cells, three more bytes picking their starts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "parse/page_dates.h"

namespace {

using namespace norvex;

constexpr int64_t kDay = 24 * 60;

struct Column {
  std::vector<int64_t> starts;  // serial minutes
};

std::string Stamp(int64_t minutes) {
  const DateTime t = FromSerialSeconds(minutes * 60);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

std::string Markup(const Column& column, const std::string& id, bool long_form) {
  std::string out = "<div class=\"cell-station-top-" + id + "\" title=\"局\"></div>\n";
  for (int64_t start : column.starts) {
    const std::string stamp = long_form ? "s" + Stamp(start) + "-0" : Stamp(start);
    out += "<div class=\"cell-schedule genre-105\"><div id=\"cell-" + id + stamp +
           "\"><span class=\"schedule-title\">番組</span></div></div>\n";
  }
  return out + "<div class=\"cell-station-bottom-" + id + "\"></div>\n";
}

ColumnDays Census(const Column& column, bool long_form, const std::u16string& target) {
  const std::string page = Markup(column, "ST0001", long_form);
  return CountColumnDays(
      std::span(reinterpret_cast<const unsigned char*>(page.data()), page.size()), 0, page.size(),
      target);
}

struct Split {
  int64_t inside = 0;
  int64_t outside = 0;
};
Split Measure(int64_t from, int64_t to, int64_t day_start) {
  const int64_t inside =
      std::max<int64_t>(0, std::min(to, day_start + kDay) - std::max(from, day_start));
  return {inside, (to - from) - inside};
}

void Expect(const char* what, const ColumnDays& before, const ColumnDays& after, Split added) {
  if (after.cells != before.cells + 1) fuzz::Fail(what, "cells", "one more cell");
  if (after.minutes_in_day != before.minutes_in_day + added.inside)
    fuzz::Fail(what, std::to_string(after.minutes_in_day - before.minutes_in_day),
               std::to_string(added.inside) + " more minutes in the day");
  if (after.minutes_outside != before.minutes_outside + added.outside)
    fuzz::Fail(what, std::to_string(after.minutes_outside - before.minutes_outside),
               std::to_string(added.outside) + " more minutes outside");
  if (OfAnotherDay(after) != (after.minutes_outside > after.minutes_in_day))
    fuzz::Fail(what, "of another day", "most of the time outside");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int64_t target_days = DaysFromCivil(2020, 1, 1) + in.Byte() * 7;
  const DateTime target_date = FromSerialSeconds(target_days * 86400);
  const std::u16string target = FormatDate(target_date);
  const int64_t day_start = target_days * kDay + 5 * 60;
  const int64_t first =
      day_start + static_cast<int64_t>(in.Byte() | in.Byte() << 8) % (6 * kDay + 1) - 3 * kDay;
  const bool long_form = (in.Byte() & 1) != 0;

  // Gaps of at most a day, so that no programme is long enough to be taken for a damaged stamp.
  Column column;
  column.starts.push_back(first);
  const size_t cells = std::min<size_t>(in.Rest().size() > 3 ? in.Rest().size() - 3 : 0, 40);
  for (size_t i = 0; i < cells; ++i)
    column.starts.push_back(column.starts.back() + in.Byte() % 240 * 6);
  const int64_t last = column.starts.back();
  const ColumnDays before = Census(column, long_form, target);
  if (before.cells != static_cast<int64_t>(column.starts.size())) fuzz::Fail("cells of the column");
  Split whole;
  for (size_t i = 1; i < column.starts.size(); ++i) {
    const Split s = Measure(column.starts[i - 1], column.starts[i], day_start);
    whole.inside += s.inside, whole.outside += s.outside;
  }
  if (before.minutes_in_day != whole.inside || before.minutes_outside != whole.outside)
    fuzz::Fail("the column's minutes",
               std::to_string(before.minutes_in_day) + "/" + std::to_string(before.minutes_outside),
               std::to_string(whole.inside) + "/" + std::to_string(whole.outside));
  if ((whole.inside + whole.outside == 0) != before.seems_for.empty())
    fuzz::Fail("a day said for a column with nothing measured", before.seems_for);

  const uint8_t pick_day = in.Byte(), pick_earlier = in.Byte(), pick_later = in.Byte();
  std::vector<Column> columns{column};
  // A cell of the day after the last one: only where the last starts before the next 05:00 and
  // no more than a day before the day.
  if (last < day_start + kDay && day_start <= last + kDay) {
    const int64_t from = std::max(last, day_start);
    const int64_t at = std::min(from + pick_day * 6, std::min(day_start + kDay - 1, last + kDay));
    Column c = column;
    c.starts.push_back(std::max(at, from));
    Expect("a cell of the day", before, Census(c, long_form, target),
           Measure(last, c.starts.back(), day_start));
    columns.push_back(c);
  }
  // An earlier cell before the first one, before the day's 05:00.
  {
    const int64_t to = std::min(first, day_start);
    const int64_t at = std::max(to - 1 - pick_earlier * 6, first - kDay);
    if (at < to) {
      Column c = column;
      c.starts.insert(c.starts.begin(), at);
      Expect("an earlier cell", before, Census(c, long_form, target),
             Measure(at, first, day_start));
      columns.push_back(c);
    }
  }
  // A later cell after the last one, from the next day's 05:00 on.
  {
    const int64_t at = std::max(last, day_start + kDay) + pick_later * 6;
    if (at - last <= kDay) {
      Column c = column;
      c.starts.push_back(at);
      Expect("a later cell", before, Census(c, long_form, target), Measure(last, at, day_start));
      columns.push_back(c);
    }
  }

  // The same columns side by side on one page.
  std::string page;
  int another = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    page += Markup(columns[i], "ST000" + std::to_string(i + 1), long_form);
    another += OfAnotherDay(Census(columns[i], long_form, target)) ? 1 : 0;
  }
  const PageDays days = CountPageDays(
      std::span(reinterpret_cast<const unsigned char*>(page.data()), page.size()), target);
  if (days.columns != static_cast<int>(columns.size()) || days.of_another_day != another)
    fuzz::Fail("the page's census",
               std::to_string(days.columns) + "/" + std::to_string(days.of_another_day),
               std::to_string(columns.size()) + "/" + std::to_string(another));
  return 0;
}
