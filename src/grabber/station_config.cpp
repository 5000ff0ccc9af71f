#include "grabber/station_config.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace norvex::grabber {

namespace {

constexpr char16_t kCodeDigits = 4;

bool AllDigits(std::u16string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool IsStationLine(std::u16string_view line) {
  return !line.empty() && (line[0] == u'2' || line[0] == u'3');
}

// The lines of a settings text: a line ends at CR LF or at a lone CR, as the reader takes them.
std::vector<std::u16string_view> Lines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t cr = text.find(u'\r', start);
    if (cr == std::u16string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
    if (start < text.size() && text[start] == u'\n') ++start;
  }
  return lines;
}

// A station name as a station line can hold it: the comma ends the name and a TAB the value.
std::u16string LineName(std::u16string_view title) {
  std::u16string name(title);
  for (char16_t& c : name) {
    if (c == u',') c = u'，';
    if (c < 0x20) c = u' ';
  }
  if (name.empty()) name = u"?";
  return name;
}

std::u16string Pad3(size_t n) {
  std::u16string digits = Decimal(static_cast<int64_t>(n % 1000));
  while (digits.size() < 3) digits.insert(digits.begin(), u'0');
  return digits;
}

// Page text as the settings file and the terminal may show it: a line break would start a
// settings line of the page's choosing, an escape would talk to the terminal.
std::u16string Printable(std::u16string text) {
  for (char16_t& c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'?';
  }
  return text;
}

}  // namespace

std::vector<PageStation> PageStations(const PageContext& page) {
  std::vector<PageStation> stations;
  int32_t position = 0;
  while (true) {
    const int32_t top = FindBytesToEnd(page, position, "cell-station-top-");
    if (top == 0) break;
    PageStation station;
    // The id stands in the file between blanks.
    station.page_id = Printable(DecodeText(page, top, 6, 0));
    for (char16_t& c : station.page_id) {
      if (c == u' ' || c == u'\u3000') c = u'_';
    }
    const int32_t bottom = FindBytesToEnd(page, top, "cell-station-bottom-");
    // The searches of a column end with it: a page of columns without titles would otherwise
    // be searched to its end once a column. A title past the column's end belongs to the next.
    auto within_column = [&](int32_t from, std::string_view needle) {
      return bottom == 0 ? FindBytesToEnd(page, from, needle)
                         : FindBytes(page, from, bottom, needle);
    };
    const int32_t title = within_column(top, "title=\"");
    if (title != 0 && (bottom == 0 || title < bottom)) {
      const int32_t quote = within_column(title, "\"");
      if (quote != 0)
        station.title = Printable(DecodeMarkupText(page, title, quote - title - 1, 0));
    }
    stations.push_back(std::move(station));
    if (bottom == 0) break;
    position = bottom;
  }
  return stations;
}

std::map<std::u16string, std::u16string> KnownCodes(std::u16string_view config_text) {
  std::map<std::u16string, std::u16string> known;
  for (std::u16string_view line : Lines(config_text)) {
    if (!IsStationLine(line)) continue;
    const size_t tab = line.find(u'\t');
    if (tab == std::u16string_view::npos) continue;
    std::u16string_view comment = line.substr(tab + 1);
    const size_t blank = comment.find(u' ');
    if (blank == std::u16string_view::npos) continue;
    const std::u16string_view page_id = comment.substr(0, blank);
    std::u16string_view code = comment.substr(blank + 1);
    code = code.substr(0, code.find(u' '));
    if (page_id.empty() || code.size() != kCodeDigits || !AllDigits(code)) continue;
    known.emplace(std::u16string(page_id), std::u16string(code));
  }
  return known;
}

std::set<std::u16string> LeftOutPageIds(std::u16string_view config_text) {
  std::set<std::u16string> left_out;
  for (std::u16string_view line : Lines(config_text)) {
    if (!IsStationLine(line)) continue;
    const size_t comma = line.find(u',');
    const size_t tab = line.find(u'\t');
    if (comma == std::u16string_view::npos || tab == std::u16string_view::npos || tab < comma) {
      continue;
    }
    if (line.substr(comma + 1, tab - comma - 1) != kLeftOutCode) continue;
    std::u16string_view comment = line.substr(tab + 1);
    const std::u16string_view page_id = comment.substr(0, comment.find(u' '));
    if (!page_id.empty()) left_out.emplace(page_id);
  }
  return left_out;
}

std::vector<std::u16string> AssignCodes(const std::vector<PageStation>& stations,
                                        const std::map<std::u16string, std::u16string>& known) {
  std::set<std::u16string> used;
  for (const auto& entry : known) used.insert(entry.second);
  std::vector<std::u16string> codes(stations.size());
  std::set<std::u16string> given;
  // Known stations first, so that a new one can never take a code that is already somebody's.
  for (size_t i = 0; i < stations.size(); ++i) {
    const auto it = known.find(stations[i].page_id);
    if (it != known.end() && !given.contains(it->second)) {
      codes[i] = it->second;
      given.insert(it->second);
    }
  }
  int next_free = 1;
  for (size_t i = 0; i < stations.size(); ++i) {
    if (!codes[i].empty()) continue;
    const std::u16string& id = stations[i].page_id;
    if (id.size() >= kCodeDigits) {
      std::u16string tail = id.substr(id.size() - kCodeDigits);
      if (AllDigits(tail) && tail != u"0000" && !used.contains(tail)) {
        codes[i] = tail;
        used.insert(std::move(tail));
        continue;
      }
    }
    std::u16string code;
    do {
      code = Decimal(next_free++);
      while (code.size() < kCodeDigits) code.insert(code.begin(), u'0');
    } while (used.contains(code));
    used.insert(code);
    codes[i] = std::move(code);
  }
  return codes;
}

std::u16string ConfigText(std::string_view site, const std::vector<ConfiguredStation>& stations,
                          const std::vector<std::u16string>& kept_lines) {
  std::u16string text = u"site=" + Utf8ToText(site) + u"\r\n";
  size_t end = stations.size();
  while (end > 0 && !stations[end - 1].taken) --end;
  for (size_t i = 0; i < end; ++i) {
    const ConfiguredStation& s = stations[i];
    // Characters 1-4 are not read: the column's place, for the reader of the file.
    text += u"2" + Pad3(i + 1) + LineName(s.page.title) + u"," +
            (s.taken ? s.code : std::u16string(kLeftOutCode)) + u"\t" + s.page.page_id + u" " +
            s.code + u"\r\n";
  }
  for (const std::u16string& line : kept_lines) text += line + u"\r\n";
  return text;
}

std::vector<std::u16string> KeptLines(std::u16string_view config_text) {
  std::vector<std::u16string> kept;
  for (std::u16string_view line : Lines(config_text)) {
    if (IsStationLine(line) || line.starts_with(u"site=")) continue;
    kept.emplace_back(line);
  }
  return kept;
}

}  // namespace norvex::grabber
