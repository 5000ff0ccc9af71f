// The chart page parser over arbitrary pages, run as the batch runs it station by station.
//
// Input: a 12-byte header, then the page.
//   byte 0      bit 0: etime mode 1; bit 1: a previous end is set; bit 2: debug level 1
//   bytes 1-4   a start position for the direct calls (little endian, any value)
//   bytes 5-8   a second position (the bound, or a count)
//   byte 9      a count for the decoders
//   byte 10     the number of stations (0-7 used)
//   byte 11     the needle length for FindBytes, taken from the page's head

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "entries/entry_list.h"
#include "fuzz_support.h"
#include "parse/column_parser.h"
#include "parse/page_search.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "tests/support/recording_screen.h"

namespace norvex {
namespace {

constexpr char16_t kTarget[] = u"2024/05/01";

// The separators of "yyyy/mm/dd hh:mm"; the digits are the page's own and unchecked here.
bool IsDateMinuteShape(std::u16string_view t) {
  return t.size() == 16 && t[4] == u'/' && t[7] == u'/' && t[10] == u' ' && t[13] == u':';
}

void CheckRows(const EntryList& entries) {
  for (const std::u16string& row : entries.rows()) {
    const size_t tab = row.find(u'\t');
    if (tab == std::u16string::npos || tab < 48)
      fuzz::Fail("row without a TAB at 48 or later", row);
    const std::u16string_view v(row);
    if (v.substr(0, 10) != kTarget || v[10] != u' ' || v[11] != u'2' ||
        !IsDateMinuteShape(v.substr(11, 16)) || v[27] != u' ' ||
        !IsDateMinuteShape(v.substr(28, 16)) || v[44] != u' ') {
      fuzz::Fail("row columns 1-44 are not date, start and end", row);
    }
  }
}

}  // namespace
}  // namespace norvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  static const IconvCharset charset;
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const int32_t a = in.Int32();
  const int32_t b = in.Int32();
  const int32_t count = in.Byte();
  const int stations = in.Byte() % 8;
  const size_t needle_length = in.Byte() % 24;
  const std::span<const unsigned char> page = in.Rest();
  const auto page_size = static_cast<int64_t>(page.size());

  Settings settings;
  settings.etime_mode = (mode & 1) != 0 ? 1 : 0;
  settings.etime_threshold = u"00:10";
  settings.etime_extension = u"00:05";
  settings.debug_level = (mode & 4) != 0 ? 1 : 0;
  settings.numf = u"０１２３４５６７８９’";
  settings.numt = u"0123456789";

  BatchFields batch;
  batch.target_date = DateTime{2024, 5, 1};
  batch.broadcast_day_start = DateTime{2024, 5, 1, 5, 0, 0};
  if ((mode & 2) != 0) batch.previous_end = DateTime{2024, 5, 1, 5, 30, 0};

  testing::RecordingScreen screen;
  screen.running = true;
  EntryList entries;
  int16_t counter = 0;
  const PageContext ctx{page, screen, charset, settings, counter};

  int32_t position = 0;
  for (int s = 0; s < stations; ++s) {
    const int32_t end = ParseStationColumn(ctx, batch, position, u"局", entries);
    if (end < 0 || end > page_size) fuzz::Fail("column end outside the page");
    CheckRows(entries);
    entries.Clear();
    position = end + 1;
  }

  // The page routines with positions and counts from the input.
  const int32_t found = FindBytes(ctx, a, b,
                                  std::string_view(reinterpret_cast<const char*>(page.data()),
                                                   std::min<size_t>(needle_length, page.size())));
  if (found < 0 || found > page_size) fuzz::Fail("FindBytes result outside the page");
  const int32_t to_end = FindBytesToEnd(ctx, a, "</span>");
  if (to_end < 0 || to_end > page_size) fuzz::Fail("FindBytesToEnd result outside the page");
  const std::u16string genre = GenreCode(ctx, a, b);
  if (genre.size() != 2) fuzz::Fail("genre code not two characters", genre);
  if (BytesAsText(ctx, a, b).size() > page.size()) fuzz::Fail("BytesAsText longer than the page");
  if (DecodeText(ctx, a, count, mode & 1).size() > static_cast<size_t>(count)) {
    fuzz::Fail("DecodeText longer than its bytes");
  }
  if (DecodeMarkupText(ctx, a, count, mode & 1).size() > static_cast<size_t>(count)) {
    fuzz::Fail("DecodeMarkupText longer than its bytes");
  }
  ParseProgramCell(ctx, batch, a, b, entries);
  CheckRows(entries);
  return 0;
}
