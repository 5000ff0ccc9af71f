// Post-processing and title wrapping over rows and rules made from the input.
//
// Input: byte 0 is the separator, byte 1 the debug level (bit 0) and the number of title wraps
// (bits 1-7); the rest is split at the separator into pieces decoded as code page 932. A piece
// starting with "r" is a row whose title and summary are the rest split at its first TAB; a piece
// starting with "R" is a raw row used as it is; every other piece is a settings line, so the
// rules are the ones the settings reader makes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "entries/entry_list.h"
#include "entries/entry_row.h"
#include "entries/post_process.h"
#include "fuzz_support.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "shell/settings_file.h"
#include "tests/support/recording_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  static const IconvCharset charset;
  if (size < 2) return 0;
  const char separator = static_cast<char>(data[0]);
  const uint8_t flags = data[1];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  testing::RecordingScreen screen;
  EntryList entries;
  std::string settings_bytes;
  size_t from = 0;
  int rows = 0;
  while (from <= body.size()) {
    size_t to = body.find(separator, from);
    if (to == std::string_view::npos) to = body.size();
    const std::string_view piece = body.substr(from, to - from);
    from = to + 1;
    if (!piece.empty() && (piece[0] == 'r' || piece[0] == 'R')) {
      if (++rows > 64) continue;
      const std::u16string text = charset.SJisToText(piece.substr(1));
      if (piece[0] == 'R') {
        entries.Append(text);
        continue;
      }
      const size_t tab = text.find(u'\t');
      const std::u16string_view v(text);
      const std::u16string_view title = v.substr(0, tab);
      const std::u16string_view summary =
          tab == std::u16string::npos ? std::u16string_view() : v.substr(tab + 1);
      entries.Append(MakeEntryRow(u"2024/05/01", u"2024/05/01 05:00", u"2024/05/01 06:00", u"G*",
                                  title, summary));
    } else {
      settings_bytes.append(piece);
      settings_bytes.append("\r\n");
    }
  }

  Settings settings;
  std::vector<std::u16string> log_lines;
  ParseSettings(settings_bytes, charset, settings, log_lines);
  settings.debug_level = flags & 1;

  // Which rows hold a TAB before; they must all hold one after.
  bool all_have_tab = true;
  for (const std::u16string& row : entries.rows()) {
    all_have_tab = all_have_tab && row.find(u'\t') != std::u16string::npos;
  }

  PostProcessEntries(screen, entries, settings, 0);
  const int wraps = flags >> 1;
  for (int i = 0; i < wraps && i < static_cast<int>(entries.size()) + 2; ++i) {
    WrapTitle(screen, entries, charset, settings, static_cast<int16_t>(i - 1));
  }

  const std::vector<std::u16string> after = entries.rows();
  if (static_cast<int>(after.size()) > rows) fuzz::Fail("more rows than went in");
  if (all_have_tab) {
    for (const std::u16string& row : after) {
      if (row.find(u'\t') == std::u16string::npos) fuzz::Fail("row lost its TAB", row);
    }
  }
  return 0;
}
