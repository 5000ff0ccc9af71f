#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "tests/support/platform_charset.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"

namespace norvex {
namespace {

using testing::TempDir;
using testing::TestWindow;
using testing::WorkingDirectory;
using testing::WriteFile;

struct Parsed {
  Settings settings;
  std::vector<std::u16string> log;
};

const PlatformCharset& Cp932() {
  static const PlatformCharset charset;
  return charset;
}

Parsed ParseBytes(std::string_view bytes) {
  Parsed p;
  ParseSettings(bytes, Cp932(), p.settings, p.log);
  return p;
}

// The file written in UTF-8 here, narrowed to code page 932 as the file would be.
Parsed Parse(std::string_view utf8) { return ParseBytes(Cp932().Utf8ToSJis(utf8)); }

std::string Utf8(const std::u16string& text) { return TextToUtf8(text); }

TEST(ParseSettings, EveryKind) {
  const Parsed p = Parse(
      "2xx ＮＨＫ,10245\r\n"
      "chg 再,[再]\r\n"
      "top ■,\r\n"
      "cmb 前編,後編\r\n"
      "CMB2 映画X,（）\r\n"
      "kick=browser --new %1\r\n"
      "kickw=xxx01:30x5xxxx02:00\r\n"
      "kicks={F10}s\r\n"
      "kickl=user{TAB}pass\r\n"
      "mdbment=del\r\n"
      "titlx=3\r\n"
      "etime=1 03:00 00:30\r\n"
      "titl= [CATV]\r\n"
      "deb=-12\r\n"
      "mdb=/srv/epg/\r\n"
      "numf=ＡＢ\r\n"
      "numt=AB\r\n"
      "site=http://127.0.0.1:8080\r\n"
      "marx=1\r\nmark=2\r\n延長=3\r\n延色=4\r\n");
  const Settings& s = p.settings;
  ASSERT_EQ(s.stations.size(), 1u);
  EXPECT_EQ(s.stations[0].name, u"ＮＨＫ");
  EXPECT_EQ(s.stations[0].code, u"1024");  // four characters after the comma, no more
  ASSERT_EQ(s.chg_rules.size(), 1u);
  EXPECT_EQ(s.chg_rules[0].search, u"再");
  EXPECT_EQ(s.chg_rules[0].replacement, u"[再]");
  ASSERT_EQ(s.top_rules.size(), 1u);
  EXPECT_EQ(s.top_rules[0].search, u"■");
  EXPECT_EQ(s.top_rules[0].replacement, u"");
  ASSERT_EQ(s.cmb_rules.size(), 1u);
  EXPECT_EQ(s.cmb_rules[0].first_key, u"前編");
  EXPECT_EQ(s.cmb_rules[0].second_key, u"後編");
  ASSERT_EQ(s.CMB_rules.size(), 1u);
  EXPECT_EQ(s.CMB_rules[0].type, u'2');
  EXPECT_EQ(s.CMB_rules[0].key, u"映画X");
  EXPECT_EQ(s.CMB_rules[0].delimiters, u"（）");
  EXPECT_EQ(s.kick, u"browser --new %1");
  EXPECT_EQ(s.kickw, u"xxx01:30x5xxxx02:00");
  EXPECT_EQ(s.kicks, u"{F10}s");
  EXPECT_EQ(s.kickl, u"user{TAB}pass");
  EXPECT_EQ(s.mdbment, u"del");
  EXPECT_EQ(s.titlx, 3);
  EXPECT_EQ(s.etime_mode, 1);
  EXPECT_EQ(s.etime_threshold, u"03:00");
  EXPECT_EQ(s.etime_extension, u"00:30");
  EXPECT_EQ(s.title_suffix, u" [CATV]");
  EXPECT_EQ(s.debug_level, -12);
  EXPECT_EQ(s.database_directory, u"/srv/epg/");
  EXPECT_EQ(s.numf, u"ＡＢ");
  EXPECT_EQ(s.numt, u"AB");
  EXPECT_EQ(s.site, "http://127.0.0.1:8080");
  EXPECT_EQ(s.day_count, 7);
  EXPECT_TRUE(p.log.empty()) << Utf8(p.log.front());
}

// The fields of look-alike kinds that a line set, as "name=value;" in a fixed order.
std::string SetFields(const Settings& s) {
  std::string out;
  auto field = [&](const char* name, const std::u16string& value) {
    if (!value.empty()) out += std::string(name) + "=" + Utf8(value) + ";";
  };
  for (const Station& station : s.stations) field("station", station.name);
  field("kick", s.kick);
  field("kickw", s.kickw);
  field("kicks", s.kicks);
  field("titl", s.title_suffix);
  if (s.titlx != 0) out += "titlx=" + std::to_string(s.titlx) + ";";
  field("mdbment", s.mdbment);
  field("mdb", s.database_directory);
  field("numf", s.numf);
  if (!s.cmb_rules.empty()) out += "cmb;";
  if (!s.CMB_rules.empty()) out += "CMB;";
  if (s.time_zone != kDefaultTimeZone) out += "tz=" + s.time_zone + ";";
  if (s.retries != kDefaultRetries) out += "retry=" + std::to_string(s.retries) + ";";
  return out;
}

TEST(ParseSettings, EachLineGoesToTheKindOfItsPrefixInItsLetterCase) {
  struct Case {
    const char* line;
    std::string fields;
  };
  const Case cases[] = {
      {"3xx N,0031", "station=N;"},
      {"4xx N,0031", ""},
      {"kick=a", "kick=a;"},
      {"kickw=a", "kickw=a;"},
      {"kicks=a", "kicks=a;"},
      {"KICK=a", ""},
      {"titl=2", "titl=2;"},
      {"titlx=2", "titlx=2;"},
      {"mdb=x", "mdb=x;"},
      {"mdbment=x", "mdbment=x;"},
      {"numf=B", "numf=B;"},
      {"numfx=000065", "numf=A;"},
      {"cmb a,b", "cmb;"},
      {"CMB1 k,()", "CMB;"},
      {"Cmb a,b", ""},
      {"tz=+0100", "tz=+0100;"},
      {"Tz=+0100", ""},
      {"retry=5", "retry=5;"},
      {"RETRY=5", ""},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.line);
    EXPECT_EQ(SetFields(p.settings), c.fields) << c.line;
    // Only numf's lone table may be logged: no line of a kind is ignored.
    for (const std::u16string& line : p.log) {
      EXPECT_EQ(line.find(u"無視"), std::u16string::npos) << c.line << ": " << Utf8(line);
    }
  }
}

// The file is code page 932: 表 and ソ carry the byte of "\" as their second byte, ｱ is one byte.
TEST(ParseSettings, CodePage932Bytes) {
  const Parsed p = ParseBytes(
      "3xx \x95\x5C\x83\x5C\xB1,0012\r\n"          // 表ソｱ
      "chg \x8D\xC4,\x81\x69\x8D\xC4\x81\x6A\r\n"  // 再,（再）
      "numfx=038236 000177,033088\r\n"             // 0x955C 表, 0xB1 ｱ, 0x8140 ideographic space
      "numtx=000065-000066-000032");
  ASSERT_EQ(p.settings.stations.size(), 1u);
  EXPECT_EQ(p.settings.stations[0].name, u"表ソｱ");
  EXPECT_EQ(p.settings.stations[0].code, u"0012");
  ASSERT_EQ(p.settings.chg_rules.size(), 1u);
  EXPECT_EQ(p.settings.chg_rules[0].search, u"再");
  EXPECT_EQ(p.settings.chg_rules[0].replacement, u"（再）");
  EXPECT_EQ(p.settings.numf, u"表ｱ　");
  EXPECT_EQ(p.settings.numt, u"AB ");
  EXPECT_TRUE(p.log.empty());
}

TEST(ParseSettings, LineEndsAndTabCut) {
  struct Case {
    std::string_view file;
    std::u16string kick;
  };
  const Case cases[] = {
      {"kick=a\nb\r\n", u"a\nb"},                // a lone LF does not end a line
      {"kick=a\rkick=b", u"b"},                  // a lone CR does; the last line needs no end
      {"kick=a\r\r\nkick=b\r\n", u"b"},          // CR, then CR LF: an empty line between
      {"kick=cmd\tcomment\r\n", u"cmd"},         // TAB cuts the line
      {"kick=a\r\n\tkick=b\r\n", u"a"},          // TAB first: the line fits no kind
      {"kick=x\r\nkick=\t\r\n", u""},            // cut to "kick=", which empties it
      {"kick=a\r\nKick=b\r\nKICK=c\r\n", u"a"},  // prefixes are case-sensitive
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.file);
    EXPECT_EQ(p.settings.kick, c.kick) << c.file;
    EXPECT_TRUE(p.log.empty()) << c.file;
  }
  // A rule cut by a TAB keeps the text before it; with the TAB first the line has no effect.
  const Parsed rules = Parse("chg a,b\tnote\r\n\tchg c,d\r\n");
  ASSERT_EQ(rules.settings.chg_rules.size(), 1u);
  EXPECT_EQ(rules.settings.chg_rules[0].replacement, u"b");
}

// A file saved on Linux as UTF-8, with LF or CR LF ends, reads as the same file in code page 932
// with CR LF ends does, after one line for each difference.
TEST(ParseSettings, Utf8AndLfFilesReadAsTheirCodePage932Form) {
  const std::string lines[] = {
      "2xx ＮＨＫ総合,0101", "chg 〜再〜,[再]", "top ■,", "numf=①", "numt=1", "mdb=/srv/epg/\t注"};
  std::string crlf;
  std::string lf;
  for (const std::string& line : lines) {
    crlf += line + "\r\n";
    lf += line + "\n";
  }
  const std::u16string utf8_line =
      u"norvex.ini は UTF-8 で書かれているので、UTF-8 として読みます (本来は Shift_JIS)";
  const std::u16string lf_line =
      u"norvex.ini の行末が LF だけなので、LF で行を分けて読みます (本来は CR LF)";
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::u16string> log;
  };
  const Case cases[] = {
      {"code page 932, CR LF", Cp932().Utf8ToSJis(crlf), {}},
      {"code page 932, LF", Cp932().Utf8ToSJis(lf), {lf_line}},
      {"UTF-8, CR LF", crlf, {utf8_line}},
      {"UTF-8, LF", lf, {utf8_line, lf_line}},
      {"UTF-8 with a byte order mark", bom + crlf, {utf8_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = ParseBytes(c.file);
    EXPECT_EQ(p.log, c.log);
    const Settings& s = p.settings;
    ASSERT_EQ(s.stations.size(), 1u);
    EXPECT_EQ(s.stations[0].name, u"ＮＨＫ総合");
    EXPECT_EQ(s.stations[0].code, u"0101");
    ASSERT_EQ(s.chg_rules.size(), 1u);
    // U+301C as the page's text narrows it: the rule matches the page's characters.
    EXPECT_EQ(s.chg_rules[0].search, u"\uFF5E再\uFF5E");
    EXPECT_EQ(s.chg_rules[0].replacement, u"[再]");
    ASSERT_EQ(s.top_rules.size(), 1u);
    EXPECT_EQ(s.numf, u"①");
    EXPECT_EQ(s.numt, u"1");
    EXPECT_EQ(s.database_directory, u"/srv/epg/");
  }

  // Without a character beyond ASCII both readings are one; line ends of both kinds keep the
  // CR reading, where a lone LF stays in its line.
  EXPECT_EQ(ParseBytes("kick=a b\r\n").log, std::vector<std::u16string>{});
  const Parsed mixed = ParseBytes("kick=a\nb\r\nmdb=x\n");
  EXPECT_EQ(mixed.settings.kick, u"a\nb");
  EXPECT_EQ(mixed.settings.database_directory, u"x\n");
  // Code page 932 that is no UTF-8 stays code page 932, with its LF ends read as lines.
  const Parsed sjis_lf = ParseBytes("3xx \x95\x5C,0012\nkick=\x83\x5C\n");
  EXPECT_EQ(sjis_lf.log, std::vector<std::u16string>{lf_line});
  ASSERT_EQ(sjis_lf.settings.stations.size(), 1u);
  EXPECT_EQ(sjis_lf.settings.stations[0].name, u"表");
  EXPECT_EQ(sjis_lf.settings.kick, u"ソ");
}

// Half-width katakana in code page 932 may happen to be well-formed UTF-8; a BOM always goes.
TEST(ParseSettings, TheCodeIsTakenAsUtf8OnlyWhereTheBytesTellIt) {
  const std::u16string utf8_line =
      u"norvex.ini は UTF-8 で書かれているので、UTF-8 として読みます (本来は Shift_JIS)";
  struct Case {
    const char* name;
    std::string file;
    std::u16string titl;
    std::vector<std::u16string> log;
  };
  const Case cases[] = {
      // ﾃｽ in code page 932 is the UTF-8 of ý.
      {"code page 932 katakana that read as UTF-8", "titl=\xC3\xBD\r\n", u"ﾃｽ", {}},
      // ﾂイ: a half-width katakana, then a double-byte character whose lead byte is 83.
      {"code page 932 katakana and kana that read as UTF-8", "titl=\xC2\x83\x43\r\n", u"ﾂイ", {}},
      {"the same in UTF-8", "titl=\xEF\xBE\x83\xEF\xBD\xBD\r\n", u"ﾃｽ", {utf8_line}},
      // × in UTF-8 is a half-width katakana and a lead byte without its trail in code page 932.
      {"UTF-8 of two bytes that code page 932 cannot read", "titl=\xC3\x97\r\n", u"×", {utf8_line}},
      {"a BOM, then one ill-formed byte", "\xEF\xBB\xBFtitl=\x82\xA0\r\n", u"あ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = ParseBytes(c.file);
    EXPECT_EQ(p.settings.title_suffix, c.titl);
    EXPECT_EQ(p.log, c.log);
  }
  // The BOM does not cost the first line its setting.
  const Parsed bom = ParseBytes(
      "\xEF\xBB\xBF"
      "deb=1\r\nchg \x82\xA0,x\r\n");
  EXPECT_EQ(bom.settings.debug_level, 1);
  ASSERT_EQ(bom.settings.chg_rules.size(), 1u);
  EXPECT_EQ(bom.settings.chg_rules[0].search, u"あ");
}

TEST(ParseSettings, AppendedAndLastWins) {
  const Parsed p = Parse(
      "2xx A,0001\r\n"
      "kick=first\r\n"
      "chg a,1\r\n"
      "3xx B,0002\r\n"
      "numf=ab\r\n"
      "kick=second\r\n"
      "numfx=000099\r\n"
      "chg b,2\r\n"
      "numf=d\r\n"
      "2yy C,0003\r\n"
      "numt=1234\r\n"
      "mdb=/a/\r\n"
      "mdb=\r\n");
  ASSERT_EQ(p.settings.stations.size(), 3u);
  EXPECT_EQ(p.settings.stations[0].name, u"A");
  EXPECT_EQ(p.settings.stations[1].name, u"B");
  EXPECT_EQ(p.settings.stations[2].name, u"C");
  EXPECT_EQ(p.settings.kick, u"second");
  ASSERT_EQ(p.settings.chg_rules.size(), 2u);
  EXPECT_EQ(p.settings.chg_rules[1].search, u"b");
  EXPECT_EQ(p.settings.numf, u"abcd");
  EXPECT_EQ(p.settings.numt, u"1234");
  EXPECT_EQ(p.settings.database_directory, u"");  // the default directory is put in later
  EXPECT_TRUE(p.log.empty());
}

TEST(ParseSettings, EtimeOneThenZero) {
  const Parsed p = Parse("etime=1 02:00 01:00\r\netime=0 09:99 09:99\r\n");
  EXPECT_EQ(p.settings.etime_mode, 0);
  EXPECT_EQ(p.settings.etime_threshold, u"02:00");
  EXPECT_EQ(p.settings.etime_extension, u"01:00");
  const Parsed two = Parse("etime=2\r\n");
  EXPECT_EQ(two.settings.etime_mode, 2);
  EXPECT_TRUE(two.settings.etime_threshold.empty());
}

TEST(ParseSettings, EdgesOfPositions) {
  // A comma at position 5 gives an empty station name; a short code is taken as it is, with a
  // line.
  const Parsed p = Parse(
      "2xxx,12\r\nnumfx=000065,66\r\nnumtx=000066,0067\r\ntitlx=29\r\nnumfx=000063\r\n"
      "numtx=000177\r\n");
  ASSERT_EQ(p.settings.stations.size(), 1u);
  EXPECT_EQ(p.settings.stations[0].name, u"");
  EXPECT_EQ(p.settings.stations[0].code, u"12");
  // A code cut short by the end of the line; a real "?" and a half-width katakana are codes too.
  EXPECT_EQ(p.settings.numf, u"AB?");
  EXPECT_EQ(p.settings.numt, u"BC\uFF71");
  EXPECT_EQ(p.settings.titlx, 2);  // one digit is read
  EXPECT_EQ(p.log, std::vector<std::u16string>{u"norvex.ini 1行目の局コードが 4 文字ではありません "
                                               u"(12 として取り込みます) [2xxx,12]"});
}

// Mistakes that would pass without a word: each is one line naming the line.
TEST(ParseSettings, SettingsMistakesAreSaidWithTheirLine) {
  const Parsed p = Parse(
      "xmltv = guide.xml\r\n  retry=5\r\nmdb=/srv/epgdata\r\nmdb=/srv/epgdata/\r\nmark = x\r\n"
      "2001NHK,101\r\n; comment = x\r\n");
  EXPECT_EQ(p.settings.xmltv_path, u"");
  EXPECT_EQ(p.settings.retries, 3);
  EXPECT_EQ(p.settings.database_directory, u"/srv/epgdata/");
  EXPECT_EQ(p.log,
            (std::vector<std::u16string>{
                u"norvex.ini 1行目を無視しました: 「=」の前後に空白があります (xmltv=guide.xml と書"
                u"きます) [xmltv = guide.xml]",
                u"norvex.ini 2行目を無視しました: 「=」の前後に空白があります (retry=5 と書きます) "
                u"[  retry=5]",
                u"norvex.ini 3行目の mdb= のフォルダが区切り (/ か \\) で終わっていません: データベ"
                u"ースは /srv/epgdatamAgicTV5.mdb になります [mdb=/srv/epgdata]",
                u"norvex.ini 6行目の局コードが 4 文字ではありません (101 として取り込みます) "
                u"[2001NHK,101]"}));
}

TEST(ParseSettings, ConversionTableLengthsDiffer) {
  const Parsed p = Parse("numf=ＡＢ\r\nnumt=A\r\n");
  EXPECT_EQ(p.log, (std::vector<std::u16string>{u"numf 関係エラー", u"numf=ＡＢ", u"numt=A"}));
  EXPECT_EQ(p.settings.numf, u"ＡＢ");  // both stay as read
  EXPECT_EQ(p.settings.numt, u"A");
}

TEST(ParseSettings, MalformedLinesAreIgnoredWithTheirLineNumber) {
  struct Case {
    std::string_view line;
    std::u16string_view reason;
  };
  const Case cases[] = {
      {"2xx abc", u"カンマがありません"},
      {"3ab,1234", u"カンマの位置が前すぎます"},
      {"chg abc", u"カンマがありません"},
      {"top abc", u"カンマがありません"},
      {"cmb abc", u"カンマがありません"},
      {"CMB2,x,()", u"カンマの位置が前すぎます"},
      {"CMB2x", u"カンマがありません"},
      {"chg ,x", u"検索文字列が空です"},
      {"top ,x", u"検索文字列が空です"},
      {"cmb ,x", u"キーが空です"},
      {"cmb x,", u"キーが空です"},
      {"CMB2 ,()", u"キーが空です"},
      {"titlx=", u"値が10進数ではありません"},
      {"titlx=a", u"値が10進数ではありません"},
      {"etime=x 02:00 01:00", u"値が10進数ではありません"},
      {"deb=four", u"値が10進数ではありません"},
      {"deb=", u"値が10進数ではありません"},
      {"deb=4x", u"値が10進数ではありません"},
      {"deb=32768", u"値が範囲(-32768から32767)を外れています"},
      {"deb=-32769", u"値が範囲(-32768から32767)を外れています"},
      {"numfx=065536", u"文字コードが0から65535の10進数ではありません"},
      {"numfx=000065 00x066", u"文字コードが0から65535の10進数ではありません"},
      {"numtx=-00001", u"文字コードが0から65535の10進数ではありません"},
      {"numfx=016706", u"文字コードが1文字になりません"},              // 0x4142: the two bytes "AB"
      {"numfx=000128", u"文字コードに当たる文字がありません"},         // 0x80: unassigned
      {"numtx=000065 000129", u"文字コードに当たる文字がありません"},  // a lead byte alone
      {"site=ftp://host", u"アドレスが http:// か https:// で始まっていません"},
      {"site=http://", u"アドレスが http:// か https:// で始まっていません"},
      {"site=http://guide.example/a b", u"アドレスに空白か \" が含まれています"},
      {"site=http://guide.example ", u"アドレスに空白か \" が含まれています"},
      {"site=https://guide.example\"x", u"アドレスに空白か \" が含まれています"},
      {"xmltv=", u"パスが空です"},
      {"tz=0900", u"時差が +0900 や -0330 の形ではありません"},
      {"tz=+09:00", u"時差が +0900 や -0330 の形ではありません"},
      {"tz=+1500", u"時差が +0900 や -0330 の形ではありません"},
      {"tz=+0960", u"時差が +0900 や -0330 の形ではありません"},
      {"tz=JST", u"時差が +0900 や -0330 の形ではありません"},
      {"tz=", u"時差が +0900 や -0330 の形ではありません"},
      {"retry=11", u"再試行の回数が 0 から 10 の数ではありません (既定の 3 回にします)"},
      {"retry=-1", u"再試行の回数が 0 から 10 の数ではありません (既定の 3 回にします)"},
      {"retry=three", u"再試行の回数が 0 から 10 の数ではありません (既定の 3 回にします)"},
      {"retry=3x", u"再試行の回数が 0 から 10 の数ではありません (既定の 3 回にします)"},
      {"retry=", u"再試行の回数が 0 から 10 の数ではありません (既定の 3 回にします)"},
  };
  for (const Case& c : cases) {
    // Good lines around the bad one show that it is skipped alone, and count the lines.
    const std::string file = "deb=5\r\n\r\nnumf=a\r\n" + std::string(c.line) + "\r\nnumt=b\r\n";
    const Parsed p = Parse(file);
    ASSERT_EQ(p.log.size(), 1u) << c.line;
    EXPECT_EQ(p.log[0], u"norvex.ini 4行目を無視しました: " + std::u16string(c.reason) + u" [" +
                            Utf8ToText(c.line) + u"]")
        << Utf8(p.log[0]);
    const Settings& s = p.settings;
    EXPECT_TRUE(s.stations.empty() && s.chg_rules.empty() && s.top_rules.empty() &&
                s.cmb_rules.empty() && s.CMB_rules.empty())
        << c.line;
    EXPECT_EQ(s.debug_level, 5) << c.line;
    EXPECT_EQ(s.titlx, 0) << c.line;
    EXPECT_EQ(s.numf, u"a") << c.line;  // a refused code line adds nothing
    EXPECT_EQ(s.numt, u"b") << c.line;
    EXPECT_EQ(s.site, kDefaultSite) << c.line;
    EXPECT_TRUE(s.xmltv_path.empty()) << c.line;
    EXPECT_EQ(s.time_zone, kDefaultTimeZone) << c.line;
    EXPECT_EQ(s.retries, kDefaultRetries) << c.line;
  }
}

// A second line with a code already given (also as the same number) holds only its column's
// place; left-out lines may repeat.
TEST(ParseSettings, AStationCodeGivenTwiceIsRefusedOnItsSecondLine) {
  const Parsed p = Parse(
      "2001NHK総合,0101\r\n2002NHKEテレ,0101\r\n2003日テレ,0999\r\n2004TBS,999\r\n"
      "2005テレ朝,----\r\n2006テレ東,----\r\n2007MX,0102\r\n");
  std::vector<std::string> codes;
  for (const Station& s : p.settings.stations) codes.push_back(Utf8(s.name + u"," + s.code));
  EXPECT_EQ(codes, (std::vector<std::string>{"NHK総合,0101", "NHKEテレ,----", "日テレ,0999",
                                             "TBS,----", "テレ朝,----", "テレ東,----", "MX,0102"}));
  EXPECT_EQ(p.settings.station_lines_refused, 2);
  EXPECT_EQ(p.log, (std::vector<std::u16string>{
                       u"norvex.ini 2行目の局コード 0101 は 1行目 [2001NHK総合,0101] と同じなので、"
                       u"この行の局は取り込まず列だけ飛ばします [2002NHKEテレ,0101]",
                       u"norvex.ini 4行目の局コード 999 は 3行目 [2003日テレ,0999] と同じなので、"
                       u"この行の局は取り込まず列だけ飛ばします [2004TBS,999]"}));
}

TEST(ParseSettings, XmltvPathAndTimeZone) {
  const Parsed none = Parse("site=http://a.example\r\n");
  EXPECT_TRUE(none.settings.xmltv_path.empty());
  EXPECT_EQ(none.settings.time_zone, "+0900");

  const Parsed p = Parse("xmltv=番組表/guide.xml\tcomment\r\ntz=-0330\r\n");
  EXPECT_TRUE(p.log.empty());
  EXPECT_EQ(p.settings.xmltv_path, u"番組表/guide.xml");
  EXPECT_EQ(p.settings.time_zone, "-0330");
  // The last line of a kind wins, as with every single-valued kind.
  EXPECT_EQ(Parse("tz=+0100\r\ntz=+0000\r\n").settings.time_zone, "+0000");
}

TEST(ParseSettings, RetryCountForms) {
  EXPECT_EQ(Parse("").settings.retries, 3);
  EXPECT_EQ(Parse("retry=0").settings.retries, 0);
  EXPECT_EQ(Parse("retry=10").settings.retries, 10);
  EXPECT_EQ(Parse("retry= 2 ").settings.retries, 2);
  EXPECT_EQ(Parse("retry=7\tnightly").settings.retries, 7);
  // A bad line after a good one leaves the default, not the earlier count.
  const Parsed p = Parse("retry=0\r\nretry=many\r\n");
  EXPECT_EQ(p.settings.retries, kDefaultRetries);
  EXPECT_EQ(p.log.size(), 1u);
}

TEST(ParseSettings, DebugLevelForms) {
  EXPECT_EQ(Parse("deb=32767").settings.debug_level, 32767);
  EXPECT_EQ(Parse("deb=-32768").settings.debug_level, -32768);
  EXPECT_EQ(Parse("deb= 4 ").settings.debug_level, 4);
  EXPECT_EQ(Parse("site=https://guide.example").settings.site, "https://guide.example");
}

class LoadSettingsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  WorkingDirectory cwd_{dir_.path()};
  TestWindow window_;
  AppState state_;
  PlatformCharset charset_;
};

TEST_F(LoadSettingsTest, WindowSetUpFollowsTheDebugLevel) {
  struct Case {
    const char* file;
    bool debug_menu;
    bool list2;
  };
  const Case cases[] = {
      {"", false, false},         {"deb=0\r\n", false, false}, {"deb=4\r\n", true, true},
      {"deb=8\r\n", true, false}, {"deb=12\r\n", true, true},  {"deb=-1\r\n", true, true},
  };
  for (const Case& c : cases) {
    TestWindow window;
    AppState state;
    WriteFile(dir_ / kSettingsFileName, c.file);
    LoadSettings(state, window, charset_);
    EXPECT_EQ(window.Visible(Control::mnu_deb), c.debug_menu) << c.file;
    EXPECT_EQ(window.Visible(Control::List2), c.list2) << c.file;
  }
}

TEST_F(LoadSettingsTest, FillsCombo1AndLogsInFileOrder) {
  WriteFile(dir_ / kSettingsFileName, "chg x\r\nnumf=a\r\n");
  LoadSettings(state_, window_, charset_);
  const std::vector<std::u16string> choices = {
      u"ALL",       u"0当日のみ", u"7日後あるか？", u"B今日明日", u"1明日のみ",
      u"2日後のみ", u"3日後のみ", u"4日後のみ",     u"5日後のみ", u"6日後のみ"};
  EXPECT_EQ(window_.Items(Control::Combo1), choices);
  EXPECT_EQ(window_.ListIndex(Control::Combo1), 0);
  EXPECT_EQ(window_.Text(Control::Combo1), u"ALL");
  EXPECT_EQ(
      window_.Items(Control::List1),
      (std::vector<std::u16string>{u"norvex.ini 1行目を無視しました: カンマがありません [chg x]",
                                   u"numf 関係エラー", u"numf=a", u"numt="}));
}

TEST_F(LoadSettingsTest, AUtf8FileWithLfEndsIsSaidFirstAndItsLinesCountedAtLf) {
  WriteFile(dir_ / kSettingsFileName, "2xx ＮＨＫ,0101\nchg x\n");
  LoadSettings(state_, window_, charset_);
  EXPECT_EQ(window_.Items(Control::List1),
            (std::vector<std::u16string>{
                u"norvex.ini は UTF-8 で書かれているので、UTF-8 として読みます (本来は Shift_JIS)",
                u"norvex.ini の行末が LF だけなので、LF で行を分けて読みます (本来は CR LF)",
                u"norvex.ini 2行目を無視しました: カンマがありません [chg x]"}));
  ASSERT_EQ(state_.settings.stations.size(), 1u);
  EXPECT_EQ(state_.settings.stations[0].name, u"ＮＨＫ");
}

TEST_F(LoadSettingsTest, MissingOrUnreadableFileIsLoggedAndStartUpGoesOn) {
  const std::u16string path = Utf8ToText((std::filesystem::current_path() / "norvex.ini").string());
  LoadSettings(state_, window_, charset_);
  ASSERT_EQ(window_.ItemCount(Control::List1), 1);
  EXPECT_EQ(window_.Item(Control::List1, 0),
            u"設定ファイル " + path + u" を読めません: ファイルがありません (設定なしで続けます)");
  EXPECT_TRUE(state_.settings.stations.empty());
  EXPECT_EQ(window_.ItemCount(Control::Combo1), 10);
  EXPECT_FALSE(window_.Visible(Control::List2));

  // A folder in the file's place cannot be read; the reason comes from the system.
  TestWindow window;
  std::filesystem::create_directory(dir_ / kSettingsFileName);
  LoadSettings(state_, window, charset_);
  ASSERT_EQ(window.ItemCount(Control::List1), 1);
  const std::u16string line = window.Item(Control::List1, 0);
  EXPECT_TRUE(line.starts_with(u"設定ファイル " + path + u" を読めません: ")) << Utf8(line);
  EXPECT_EQ(line.find(u"ファイルがありません"), std::u16string::npos) << Utf8(line);
  EXPECT_EQ(window.ItemCount(Control::Combo1), 10);
}

}  // namespace
}  // namespace norvex
