// The column parser over chart pages of the sample guide site: every station's entry rows are
// the programmes the generator put in its column, in order, and the station loop ends after the
// last column.
//
// Input: bytes 0-1 the day (days after 2000/01/02, little endian, below 40 years), byte 2 the
// station count (1-24), byte 3 the cells per column (0: the day's own count), byte 4 bit 0:
// etime=1, whose estimates must agree with a page whose heights are right.

#include <cstdint>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/datetime.h"
#include "entries/entry_list.h"
#include "entries/entry_row.h"
#include "fuzz_support.h"
#include "parse/column_parser.h"
#include "parse/page_search.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "tests/support/recording_screen.h"
#include "tools/sample_site/chart_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  static const IconvCharset charset;
  fuzz::Input in(data, size);
  const int day = (in.Byte() | in.Byte() << 8) % (40 * 365);
  // The parser reads stamps of years 2000 on, and a day's column starts on the day before.
  const DateTime date = AddDays(DateTime{2000, 1, 2}, day);
  const sample::ChartOptions options{1 + in.Byte() % 24, in.Byte() % 48};
  const bool etime = (in.Byte() & 1) != 0;

  const std::string page_text = sample::MakeChartPage(date, options);
  const std::span<const unsigned char> page(
      reinterpret_cast<const unsigned char*>(page_text.data()), page_text.size());
  Settings settings;
  settings.etime_mode = etime ? 1 : 0;
  settings.etime_threshold = u"00:10";
  settings.etime_extension = u"00:05";
  BatchFields batch;
  batch.target_date = DateTime{date.year, date.month, date.day};
  batch.broadcast_day_start = DateTime{date.year, date.month, date.day, 5, 0, 0};
  const std::u16string target = FormatDate(date);
  testing::RecordingScreen screen;
  screen.running = true;
  int16_t counter = 0;
  const PageContext ctx{page, screen, charset, settings, counter};

  EntryList entries;
  int32_t position = 0;
  for (int s = 0; s < options.stations; ++s) {
    const int32_t end = ParseStationColumn(ctx, batch, position, u"局", entries);
    if (end == 0) fuzz::Fail("a station column of the page is not found", target);
    const auto programmes = sample::ProgrammesOf(date, s, options);
    if (entries.size() != programmes.size())
      fuzz::Fail("rows of a column", std::to_string(entries.size()),
                 std::to_string(programmes.size()));
    for (size_t i = 0; i < programmes.size(); ++i) {
      const sample::SampleProgramme& p = programmes[i];
      const std::u16string want = MakeEntryRow(target, p.start, p.end, p.genre, p.title, p.summary);
      if (entries[i] != want) fuzz::Fail("a row reads otherwise", entries[i] + u" | " + want);
    }
    entries.Clear();
    position = end + 1;
  }
  if (ParseStationColumn(ctx, batch, position, u"局", entries) != 0 || !entries.empty())
    fuzz::Fail("a column after the last station", target);
  if (counter != 0) fuzz::Fail("conversions counted without a table");
  return 0;
}
