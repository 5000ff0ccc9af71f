// The grabber's settings file through configure, write, read and configure again: the stations
// of a chart page made from the input get codes, some are left out, the text is written as code
// page 932 and read back. What is read keeps every station's code, the "----" lines of those left
// out, the other lines and the site; a second configure of the same page with the default
// answers gives the same codes, and the same text when the page's last station was taken. What
// is written holds no control character but the TAB of each station line and its CR LF.
//
// Input: byte 0 the station count (1-12); per station a taken byte (bit 0), six id bytes and a
// title (a length byte, then bytes); then kept lines cut at 0x0A. Bytes of ids and titles below
// 0x80 are themselves, others stand for a few Japanese characters.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "grabber/configure.h"
#include "grabber/station_config.h"
#include "parse/page_search.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "shell/settings_file.h"
#include "tests/support/recording_screen.h"

namespace {

using namespace norvex;
using namespace norvex::grabber;

constexpr std::string_view kWide[] = {"局", "テレビ", "（", "）", "　", "①", "～", "髙"};

std::string PageText(fuzz::Input& in, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = in.Byte();
    if (b == '"' || b == '<') continue;  // they would end the attribute or start the markup
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += kWide[b % std::size(kWide)];
    }
  }
  return text;
}

bool IsFourDigits(std::u16string_view code) {
  return code.size() == 4 &&
         std::all_of(code.begin(), code.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Control characters other than the line ends and the station lines' TAB.
void CheckWritten(std::u16string_view text) {
  size_t line_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      line_start = i + 2;
      ++i;
      continue;
    }
    const bool station_tab =
        c == u'\t' && (text[line_start] == u'2' || text[line_start] == u'3') &&
        text.substr(line_start, i - line_start).find(u'\t') == std::u16string_view::npos;
    if ((c < 0x20 && !station_tab) || (c >= 0x7F && c <= 0x9F))
      fuzz::Fail("a control character is written", std::u16string(text));
  }
  if (!text.ends_with(u"\r\n")) fuzz::Fail("the last line has no CR LF", std::u16string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const IconvCharset charset;
  fuzz::Input in(data, size);
  const size_t count = 1 + in.Byte() % 12;
  std::string page = "<html><body>\n";
  std::vector<bool> taken;
  for (size_t i = 0; i < count; ++i) {
    taken.push_back((in.Byte() & 1) != 0);
    const std::string id = PageText(in, 6);
    const std::string title = PageText(in, in.Byte() % 24);
    page += "<div class=\"cell-station-top-" + id + "\" title=\"" + title + "\"></div>\n" +
            "<div class=\"cell-station-bottom-" + id + "\"></div>\n";
  }
  page += "</body></html>\n";
  std::vector<std::u16string> kept;
  for (std::string_view line : fuzz::Pieces(
           std::string_view(reinterpret_cast<const char*>(in.Rest().data()), in.Rest().size()),
           '\n')) {
    std::u16string text = Utf8ToText(line);
    std::erase_if(text, [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
    // Only what code page 932 holds: a line the conversion changes is not the same line.
    text = charset.SJisToText(charset.TextToSJis(text));
    // As an earlier file's other lines come: no station line and no site= among them.
    if (!text.empty() && text[0] != u'2' && text[0] != u'3' && !text.starts_with(u"site="))
      kept.push_back(text);
  }

  Settings page_settings;
  testing::RecordingScreen screen;
  int16_t conversions = 0;
  const std::span<const unsigned char> page_bytes(
      reinterpret_cast<const unsigned char*>(page.data()), page.size());
  const PageContext page_ctx{page_bytes, screen, charset, page_settings, conversions};
  const std::vector<PageStation> stations = PageStations(page_ctx);
  if (stations.size() != count)
    fuzz::Fail("stations of the page", std::to_string(stations.size()), std::to_string(count));

  const std::vector<std::u16string> codes = AssignCodes(stations, {});
  std::vector<ConfiguredStation> configured;
  for (size_t i = 0; i < count; ++i) {
    if (!IsFourDigits(codes[i])) fuzz::Fail("a code that is not four digits", codes[i]);
    if (std::count(codes.begin(), codes.end(), codes[i]) != 1)
      fuzz::Fail("a code given twice", codes[i]);
    configured.push_back({stations[i], codes[i], taken[i]});
  }
  size_t end = count;
  while (end > 0 && !taken[end - 1]) --end;
  std::map<std::u16string, int> id_count;
  for (const PageStation& s : stations) ++id_count[s.page_id];

  const std::string site = "http://127.0.0.1:8080";
  const std::u16string written = ConfigText(site, configured, kept);
  CheckWritten(written);
  const std::string file = charset.TextToSJis(written);
  const std::u16string read = SettingsText(file, charset);

  const auto known = KnownCodes(read);
  const std::set<std::u16string> left_out = LeftOutPageIds(read);
  for (size_t i = 0; i < end; ++i) {
    if (id_count[stations[i].page_id] != 1) continue;  // a shared id names no one station
    const auto it = known.find(stations[i].page_id);
    if (it == known.end() || it->second != codes[i])
      fuzz::Fail("a station's code is not read back", stations[i].page_id + u" " + codes[i]);
    if (left_out.contains(stations[i].page_id) == taken[i])
      fuzz::Fail("a station taken or left out otherwise", stations[i].page_id);
  }
  if (KeptLines(read) != kept) fuzz::Fail("the other lines are not kept", read);
  if (SiteOf(charset, read) != site) fuzz::Fail("the site is not read back", read);

  // What the import reads of it: a station per line up to the last taken, "----" for a left-out
  // one.
  Settings settings;
  std::vector<std::u16string> log_lines;
  ParseSettings(file, charset, settings, log_lines);
  if (settings.stations.size() != end || settings.station_lines_refused != 0)
    fuzz::Fail("station lines are not read", read);
  for (size_t i = 0; i < end; ++i) {
    const std::u16string want = taken[i] ? codes[i] : std::u16string(kLeftOutStationCode);
    if (settings.stations[i].code != want)
      fuzz::Fail("the import reads another code", settings.stations[i].code + u" | " + want);
  }

  // The second configure, every question answered by its default.
  const std::vector<std::u16string> again = AssignCodes(stations, known);
  std::vector<ConfiguredStation> configured_again;
  for (size_t i = 0; i < count; ++i) {
    const bool take = !left_out.contains(stations[i].page_id);
    if (i < end && id_count[stations[i].page_id] == 1 && taken[i] && again[i] != codes[i])
      fuzz::Fail("a station's code changes on the second configure", again[i] + u" | " + codes[i]);
    configured_again.push_back({stations[i], again[i], take});
  }
  if (end == count &&
      std::all_of(id_count.begin(), id_count.end(), [](const auto& e) { return e.second == 1; })) {
    const std::u16string rewritten =
        ConfigText(SiteOf(charset, read), configured_again, KeptLines(read));
    if (charset.SJisToText(charset.TextToSJis(rewritten)) != read)
      fuzz::Fail("the second configure writes another file", rewritten + u" | " + read);
  }
  return 0;
}
