// One settings text saved in every form a user's editor may give it: code page 932 or UTF-8, a
// UTF-8 byte-order mark or none, lines ended by CR LF, LF or CR. Every form reads to the same
// settings, and logs the same lines but for the ones that say which form was read.
//
// Input: byte 0 bit 0 whether the last line is ended too; then lines cut at 0x0A, each byte a
// character: 0x20-0x7E themselves, 0x7F-0xFF one of the characters that both encodings hold
// (hiragana, katakana, half-width katakana, ideographic blank and full-width digits, and kanji
// whose code page 932 bytes look most like UTF-8), and 0x00-0x1F the start of a settings line.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "shell/settings_file.h"

namespace {

using namespace norvex;

constexpr std::u16string_view kKeys[] = {
    u"site=",
    u"mdb=",
    u"kick=",
    u"kickw=",
    u"kicks=",
    u"kickl=",
    u"mdbment=",
    u"titlx=",
    u"etime=",
    u"deb=",
    u"numf=",
    u"numt=",
    u"numfx=",
    u"numtx=",
    u"chg ",
    u"top ",
    u"cmb ",
    u"CMB2 ",
    u"CMB3 ",
    u"2001",
    u"3002",
    u"xmltv=",
    u"tz=",
    u"retry=",
    u"title=",
    u"----",
    u"2",
    u"site=http://",
    u"etime=1 00:10 00:05",
    u"2003局,",
    u"titlx=3",
    u"chg ",
};

// Characters that code page 932 and UTF-8 both hold, each with one code page 932 spelling.
std::u16string SharedCharacters(const IconvCharset& charset) {
  std::u16string chars = u"あいうかがアイウカガーンー　０１９";
  for (char16_t c = 0xFF71; c <= 0xFF9D; ++c) chars += c;  // ｱ-ﾝ
  // Kanji whose lead byte is 0xE0-0xEA and trail byte 0x80-0xBF: next to a half-width katakana
  // they are well-formed UTF-8 sequences of three bytes.
  for (int lead = 0xE0; lead <= 0xEA; lead += 2) {
    for (int trail = 0x80; trail <= 0xBF; trail += 9) {
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string text = charset.SJisToText(bytes);
      if (text.size() == 1 && text != u"?" && charset.TextToSJis(text) == bytes) chars += text;
    }
  }
  return chars;
}

// The form being compared, for the failure's report.
std::u16string form_text;

template <typename T>
void Same(const char* what, const T& a, const T& b) {
  if (!(a == b)) fuzz::Fail(what, form_text);
}

void SameSettings(const Settings& a, const Settings& b) {
  Same("stations", a.stations.size(), b.stations.size());
  for (size_t i = 0; i < a.stations.size(); ++i) {
    Same("station name", a.stations[i].name, b.stations[i].name);
    Same("station code", a.stations[i].code, b.stations[i].code);
  }
  Same("refused station lines", a.station_lines_refused, b.station_lines_refused);
  for (const auto& [x, y] :
       {std::pair(&a.chg_rules, &b.chg_rules), std::pair(&a.top_rules, &b.top_rules)}) {
    Same("replace rules", x->size(), y->size());
    for (size_t i = 0; i < x->size(); ++i) {
      Same("rule search", (*x)[i].search, (*y)[i].search);
      Same("rule replacement", (*x)[i].replacement, (*y)[i].replacement);
    }
  }
  Same("cmb rules", a.cmb_rules.size(), b.cmb_rules.size());
  for (size_t i = 0; i < a.cmb_rules.size(); ++i) {
    Same("cmb first key", a.cmb_rules[i].first_key, b.cmb_rules[i].first_key);
    Same("cmb second key", a.cmb_rules[i].second_key, b.cmb_rules[i].second_key);
  }
  Same("CMB rules", a.CMB_rules.size(), b.CMB_rules.size());
  for (size_t i = 0; i < a.CMB_rules.size(); ++i) {
    Same("CMB type", a.CMB_rules[i].type, b.CMB_rules[i].type);
    Same("CMB key", a.CMB_rules[i].key, b.CMB_rules[i].key);
    Same("CMB delimiters", a.CMB_rules[i].delimiters, b.CMB_rules[i].delimiters);
  }
  Same("kick", a.kick, b.kick);
  Same("kickw", a.kickw, b.kickw);
  Same("kicks", a.kicks, b.kicks);
  Same("kickl", a.kickl, b.kickl);
  Same("mdbment", a.mdbment, b.mdbment);
  Same("titlx", a.titlx, b.titlx);
  Same("etime mode", a.etime_mode, b.etime_mode);
  Same("etime threshold", a.etime_threshold, b.etime_threshold);
  Same("etime extension", a.etime_extension, b.etime_extension);
  Same("title suffix", a.title_suffix, b.title_suffix);
  Same("debug level", a.debug_level, b.debug_level);
  Same("database directory", a.database_directory, b.database_directory);
  Same("numf", a.numf, b.numf);
  Same("numt", a.numt, b.numt);
  Same("day count", a.day_count, b.day_count);
  Same("site", a.site, b.site);
  Same("xmltv path", a.xmltv_path, b.xmltv_path);
  Same("time zone", a.time_zone, b.time_zone);
  Same("retries", a.retries, b.retries);
}

// Strict UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool WellFormedUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

// The log less the lines that tell which form the file was read in.
std::vector<std::u16string> PlainLog(std::vector<std::u16string> lines) {
  std::erase_if(lines, [](const std::u16string& l) {
    return l.find(u"UTF-8 として読みます") != std::u16string::npos ||
           l.find(u"LF で行を分けて読みます") != std::u16string::npos;
  });
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const IconvCharset charset;
  static const std::u16string shared = SharedCharacters(charset);
  if (size < 1) return 0;
  const bool ended = (data[0] & 1) != 0;
  std::vector<std::u16string> lines;
  for (std::string_view piece :
       fuzz::Pieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\n')) {
    std::u16string line;
    for (unsigned char b : piece) {
      if (b < 0x20) {
        line += kKeys[b % std::size(kKeys)];
      } else if (b < 0x7F) {
        line += static_cast<char16_t>(b);
      } else {
        line += shared[(b - 0x7F) % shared.size()];
      }
    }
    lines.push_back(line);
  }

  Settings first;
  std::vector<std::u16string> first_log;
  bool have_first = false;
  for (const char* end : {"\r\n", "\n", "\r"}) {
    std::u16string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (i + 1 < lines.size() || ended) text += Utf8ToText(end);
    }
    const std::string utf8 = TextToUtf8(text);
    const std::string sjis = charset.TextToSJis(text);
    // Code page 932 bytes that are well-formed UTF-8 too could be either: the reader's guess
    // is not checked on them.
    const bool ambiguous = sjis != utf8 && WellFormedUtf8(sjis);
    const std::string forms[] = {sjis, utf8, "\xEF\xBB\xBF" + utf8};
    for (size_t f = ambiguous ? 1 : 0; f < std::size(forms); ++f) {
      const std::string& bytes = forms[f];
      Settings settings;
      std::vector<std::u16string> log_lines;
      ParseSettings(bytes, charset, settings, log_lines);
      form_text = Utf8ToText(bytes);
      if (!have_first) {
        first = settings;
        first_log = PlainLog(log_lines);
        have_first = true;
        continue;
      }
      SameSettings(first, settings);
      if (PlainLog(log_lines) != first_log) fuzz::Fail("the log differs between forms", text);
    }
  }
  return 0;
}
