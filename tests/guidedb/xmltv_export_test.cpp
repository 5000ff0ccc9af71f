/*
 * Checks the XMLTV export from single characters up to the finished file. The first tests cover
 * escaping and blank texts; the fixture then stores rows in a temporary guide database, builds
 * documents from them in memory and compares exact XML, counts and log lines. The later tests run
 * the whole export with settings, watching the folder for temporary files and making folders,
 * queries or yields fail. Helper connections at the end of the chain alter what the queries
 * return, so that cases SQLite would not produce by itself can be tried.
 */
#include "guidedb/xmltv_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "guidedb/guide_database.h"
#include "guidedb/xml_text.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/test_support.h"
#include "tests/support/xmltv_tools.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// AppendXmlText adds to what is already in its output, so this starts from an empty string to give
// the escaped form of one text alone.
std::string Xml(std::u16string_view text) {
  std::string out;
  AppendXmlText(out, text);
  return out;
}

TEST(XmlText, EscapesMarkupAndLeavesOutWhatXmlForbids) {
  struct Case {
    std::u16string_view text;
    std::string_view xml;
  };
  // The last two cases belong together: a bracket directly after U+FFFD is written as the
  // reference &#93;, while one standing alone stays literal. The first case shows brackets kept as
  // well, with the > after them escaped. In the surrogate case a y stands between the high and the
  // low half, so they form no pair and both are dropped.
  const Case cases[] = {
      {u"Q&A <b> \"x\" 'y' ]]>", "Q&amp;A &lt;b&gt; &quot;x&quot; 'y' ]]&gt;"},
      {u"&amp;", "&amp;amp;"},  // stored text is not markup
      // C0 controls but TAB, LF and CR; DEL and the C1 controls.
      {u"a\u0001b\u000Bc\u000C\u001Fd\u007F\u0085\u009Fe", "abcde"},
      // Kept as references: literal ones would be normalised away when read back.
      {u"1\t2\r\n3", "1&#9;2&#13;&#10;3"},
      {u"\uFFFE\uFFFF", ""},
      // Characters outside code page 932, emoji as one four-byte character.
      {u"€é한🍳", "\xE2\x82\xAC\xC3\xA9\xED\x95\x9C\xF0\x9F\x8D\xB3"},
      // Unpaired surrogates are no characters at all.
      {u"x\xD83Cy\xDF73z\xD83C", "xyz"},
      {u"\uFFFD]", "\xEF\xBF\xBD&#93;"},
      {u"]", "]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Xml(c.text), c.xml) << TextToUtf8(c.text);
    // The same text as a database column's UTF-8, unpaired surrogates kept as three bytes.
    std::string utf8;
    // The UTF-16 and the UTF-8 escaper are separate functions and must agree on each case, so that
    // a title reads the same whichever form the database hands over.
    AppendXmlUtf8(utf8, TextToColumnUtf8(c.text));
    EXPECT_EQ(utf8, c.xml) << TextToUtf8(c.text);
  }
}

// Blankness is judged by what would be written. U+0001 and U+0002 are dropped by the escaper, so a
// text of those and a space counts as blank, although it has three characters.
TEST(XmlText, BlankIsWhiteSpaceOrNothingWritten) {
  EXPECT_TRUE(IsBlankXmlText(u""));
  EXPECT_TRUE(IsBlankXmlText(u" \u3000\t\u00A0"));
  EXPECT_TRUE(IsBlankXmlText(u"\u0001\u0002 "));
  EXPECT_FALSE(IsBlankXmlText(u"\u3000a"));
  EXPECT_FALSE(IsBlankXmlText(u"🍳"));
}

// The two functions are compared with each other instead of with fixed answers. The lone
// surrogates matter most here: as column UTF-8 each is three bytes, yet it must count as nothing
// written, while the proper pair D83C DF73 is a character and not blank.
TEST(XmlText, BlankAsUtf8IsBlankAsText) {
  const std::u16string_view texts[] = {
      u"",       u" \u3000\t\u00A0", u"\u0001\u0002 ", u"\u3000a", u"🍳", u"\uFFFE\u0085",
      u"\xD800", u"\xDC00 \xD83C",   u"\xD83C\xDF73",
  };
  for (std::u16string_view text : texts) {
    EXPECT_EQ(IsBlankXmlUtf8(TextToColumnUtf8(text)), IsBlankXmlText(text)) << TextToUtf8(text);
  }
}

// One stored programme: event_stime, event_etime, event_content, event_column, key_code.
struct Row {
  DbValue start;
  DbValue end;
  DbValue title;
  // The defaults let a test give just start, end and title: no summary, and a key that yields the
  // news categories.
  DbValue summary = Null{};
  DbValue key = std::u16string(u"J*");
};

DateTime At(int y, int mo, int d, int h, int mi) { return {y, mo, d, h, mi, 0}; }

// Gives each test a guide database of its own in a temporary folder. Add stores rows through the
// plain engine, Export reads them back through the guard and collects log lines in log_, and
// ExpectValid passes the result to the outside tools.
class XmltvExportTest : public ::testing::Test {
 protected:
  XmltvExportTest() { testing::CreateGuideDb(db_file()); }

  fs::path db_file() const { return dir_ / kGuideDatabaseName; }

  // Numbers the rows E1, E2 and so on in the order of the calls; the codes reappear in the log
  // lines that tests compare. start_date is the same for all rows, even for programmes of later
  // days. The values are bound as parameters, so NULL and malformed dates reach the table as
  // given.
  void Add(const std::u16string& code, const Row& row) {
    auto db = engine_.Open(db_file(), "");
    const std::u16string event_code = u"E" + Decimal(++events_);
    ASSERT_EQ(db->Execute("INSERT INTO event (station_code, event_code, event_code2, start_date, "
                          "event_stime, event_etime, event_content, event_column, key_code) "
                          "VALUES (?, ?, '000000000000', '2026-12-22 00:00:00', ?, ?, ?, ?, ?)",
                          {code, event_code, row.start, row.end, row.title, row.summary, row.key}),
              ExecResult::kDone);
  }

  // The lines go to log_, which is not cleared between calls. A test that does not care about the
  // counts leaves the pointer null.
  std::string Export(const std::vector<XmltvChannel>& channels, std::string_view tz = "+0900",
                     XmltvCounts* counts = nullptr) {
    auto db = guard_.Open(db_file(), "");
    return XmltvDocument(*db, channels, tz, log_, counts);
  }

  // The document passes the validator, and no programme overlaps the next of its channel.
  void ExpectValid(const std::string& document) {
    const fs::path file = dir_ / "check.xml";
    WriteFile(file, document);
    const testing::ToolRun validated = testing::ValidateXmltv(file);
    EXPECT_EQ(validated.status, 0) << validated.output << document;
    const testing::ToolRun sorted = testing::SortXmltv(file);
    EXPECT_TRUE(testing::SortFindsNoOverlap(sorted)) << sorted.output;
  }

  // The order of these members matters. The folder must exist before the constructor's body
  // creates the database in it, and being declared first it is destroyed last, after the engine
  // and the guard. guard_ refers to engine_ and so has to follow it.
  TempDir dir_;
  SqliteEngine engine_;
  // The export reads through it: Access SQL only.
  testing::AccessSqlGuard guard_{engine_};
  std::vector<std::u16string> log_;
  int events_ = 0;
};

// The <programme> elements of a document, whole.
std::vector<std::string> Programmes(const std::string& document) {
  std::vector<std::string> out;
  // The next search starts one character further on, so the element just found is not found again.
  for (size_t at = document.find("  <programme "); at != std::string::npos;
       at = document.find("  <programme ", at + 1)) {
    const size_t end = document.find("</programme>\n", at);
    out.push_back(document.substr(at, end + 13 - at));
  }
  return out;
}

// The single channel that most fixture tests export; its code is the one under which they store
// their rows.
const std::vector<XmltvChannel> kNhk = {{u"0101", u"NHK総合"}};

// Compares whole programme elements, so that a wrong indent, a wrong order or an element too many
// fails as surely as a wrong text. The offset is appended to the stored wall time without
// conversion: 23:45 with -0330 is written as 20261231234500 -0330.
TEST_F(XmltvExportTest, Cases) {
  struct Case {
    const char* name;
    Row row;
    std::string_view tz;
    std::string programme;
  };
  const std::u16string plain = u"ニュース";
  const Case cases[] = {
      {"escaping",
       {At(2026, 12, 22, 6, 0), At(2026, 12, 22, 6, 30), u"Q&A <政治> \"討論\" 'x'",
        u"司会 & 解説 <生>"},
       "+0900",
       "  <programme start=\"20261222060000 +0900\" stop=\"20261222063000 +0900\" "
       "channel=\"0101.norvex4\">\n"
       "    <title lang=\"ja\">Q&amp;A &lt;政治&gt; &quot;討論&quot; 'x'</title>\n"
       "    <desc lang=\"ja\">司会 &amp; 解説 &lt;生&gt;</desc>\n"
       "    <category lang=\"ja\">ニュース／報道</category>\n"
       "    <category lang=\"en\">News / Current affairs</category>\n"
       "  </programme>\n"},
      {"control characters, emoji and characters outside code page 932",
       {At(2026, 12, 22, 6, 0), At(2026, 12, 22, 6, 30),
        u"Tom\u2019s Kitchen 🍳\u0001 €uro Café 한국 ①", u"行1\r\n行2\u0008\u001B"},
       "+0900",
       "  <programme start=\"20261222060000 +0900\" stop=\"20261222063000 +0900\" "
       "channel=\"0101.norvex4\">\n"
       "    <title lang=\"ja\">Tom’s Kitchen 🍳 €uro Café 한국 ①</title>\n"
       "    <desc lang=\"ja\">行1&#13;&#10;行2</desc>\n"
       "    <category lang=\"ja\">ニュース／報道</category>\n"
       "    <category lang=\"en\">News / Current affairs</category>\n"
       "  </programme>\n"},
      {"missing summary",
       {At(2026, 12, 22, 6, 0), At(2026, 12, 22, 6, 30), plain, Null{}},
       "+0900",
       "  <programme start=\"20261222060000 +0900\" stop=\"20261222063000 +0900\" "
       "channel=\"0101.norvex4\">\n"
       "    <title lang=\"ja\">ニュース</title>\n"
       "    <category lang=\"ja\">ニュース／報道</category>\n"
       "    <category lang=\"en\">News / Current affairs</category>\n"
       "  </programme>\n"},
      {"a summary of nothing but blanks and controls",
       {At(2026, 12, 22, 6, 0), At(2026, 12, 22, 6, 30), plain, u"\u3000 \u0002", Null{}},
       "+0900",
       "  <programme start=\"20261222060000 +0900\" stop=\"20261222063000 +0900\" "
       "channel=\"0101.norvex4\">\n"
       "    <title lang=\"ja\">ニュース</title>\n"
       "  </programme>\n"},
      {"the first programme of a broadcast day",
       {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 5, 45), plain, Null{}, u"L1"},
       "+0900",
       "  <programme start=\"20261222050000 +0900\" stop=\"20261222054500 +0900\" "
       "channel=\"0101.norvex4\">\n"
       "    <title lang=\"ja\">ニュース</title>\n"
       "  </programme>\n"},
      {"the last programme of a broadcast day, on the next calendar day",
       {At(2026, 12, 23, 4, 30), At(2026, 12, 23, 5, 0), plain, Null{}, u"Lz"},
       "+0900",
       "  <programme start=\"20261223043000 +0900\" stop=\"20261223050000 +0900\" "
       "channel=\"0101.norvex4\">\n"
       "    <title lang=\"ja\">ニュース</title>\n"
       "  </programme>\n"},
      {"across the new year, another offset",
       {At(2026, 12, 31, 23, 45), At(2027, 1, 1, 0, 15), plain, Null{}, Null{}},
       "-0330",
       "  <programme start=\"20261231234500 -0330\" stop=\"20270101001500 -0330\" "
       "channel=\"0101.norvex4\">\n"
       "    <title lang=\"ja\">ニュース</title>\n"
       "  </programme>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases use the same half hour of the same channel. In one database they would land in
    // one document and overlap, so each case gets its own.
    TempDir dir;
    testing::CreateGuideDb(dir / kGuideDatabaseName);
    auto db = engine_.Open(dir / kGuideDatabaseName, "");
    ASSERT_EQ(db->Execute("INSERT INTO event (station_code, event_code, start_date, event_stime, "
                          "event_etime, event_content, event_column, key_code) VALUES "
                          "('0101', 'E1', '2026-12-22 00:00:00', ?, ?, ?, ?, ?)",
                          {c.row.start, c.row.end, c.row.title, c.row.summary, c.row.key}),
              ExecResult::kDone);
    const std::string document = XmltvDocument(*db, kNhk, c.tz, log_);
    EXPECT_EQ(Programmes(document), std::vector<std::string>{c.programme});
    // log_ is shared by the cases and not cleared, so a line from one case would also fail those
    // after it.
    EXPECT_TRUE(log_.empty());
    ExpectValid(document);
  }
}

// In Japanese, then in Tvheadend's words and, where its genre file has other ones, Kodi's.
TEST_F(XmltvExportTest, EveryGenreFamilyInJapaneseAndEnglish) {
  struct Case {
    std::u16string_view key;
    std::string_view japanese;  // empty: no category
    std::vector<std::string_view> english;
  };
  // Some keys share their letter but not their family: J* is news and J0 is information, H* is
  // documentary and H2 is welfare. The second character therefore has to take part in the lookup.
  // The last three keys give no category element at all.
  const Case cases[] = {
      {u"J*", "ニュース／報道", {"News / Current affairs"}},
      {u"D*", "スポーツ", {"Sports"}},
      {u"J0",
       "情報／ワイドショー",
       {"Social / Political issues / Economics", "Social / Political / Economics"}},
      {u"B*", "ドラマ", {"Movie / Drama", "General Movie / Drama"}},
      {u"F*", "音楽", {"Music / Ballet / Dance"}},
      {u"G*", "バラエティ", {"Show / Game show"}},
      {u"C*", "映画", {"Movie / Drama", "General Movie / Drama"}},
      {u"I*", "アニメ／特撮", {"Children's / Youth programs", "Children's / Youth Programmes"}},
      {u"H*",
       "ドキュメンタリー／教養",
       {"Education / Science / Factual topics", "Education / Science / Factual"}},
      {u"E*", "劇場／公演", {"Arts / Culture (without music)", "Arts / Culture"}},
      {u"K*", "趣味／教育", {"Leisure hobbies", "Leisure / Hobbies"}},
      {u"H2", "福祉", {"Social / Political issues / Economics", "Social / Political / Economics"}},
      {u"L*", "その他", {"Other"}},
      {u"L1", "", {}},  // the chart's combined class names no one family
      {u"Lz", "", {}},  // not a genre the chart knows
      {u"", "", {}},
  };
  // The programmes follow each other without a gap, so they come out in the order of the cases and
  // index i below is case i. The title is the start in minutes of the day, from 300 for 05:00 to
  // 750 for 12:30, which keeps the sixteen titles distinct.
  DateTime start = At(2026, 12, 22, 5, 0);
  for (const Case& c : cases) {
    Add(u"0101", {start, AddSeconds(start, 1800), Decimal(start.hour * 60 + start.minute), Null{},
                  std::u16string(c.key)});
    start = AddSeconds(start, 1800);
  }
  const std::string document = Export(kNhk);
  const std::vector<std::string> programmes = Programmes(document);
  ASSERT_EQ(programmes.size(), std::size(cases));
  for (size_t i = 0; i < programmes.size(); ++i) {
    const Case& c = cases[i];
    std::string categories;
    if (!c.japanese.empty()) {
      categories = "    <category lang=\"ja\">" + std::string(c.japanese) + "</category>\n";
    }
    for (std::string_view english : c.english) {
      categories += "    <category lang=\"en\">" + std::string(english) + "</category>\n";
    }
    // 9 is the length of "</title>" with its line break. The rows have no summary, so what follows
    // the title must be the categories and the end tag, nothing else.
    const size_t title_end = programmes[i].find("</title>\n") + 9;
    EXPECT_EQ(programmes[i].substr(title_end), categories + "  </programme>\n")
        << TextToUtf8(c.key);
  }
  ExpectValid(document);
}

// The title loses the marks that become elements; the elements stand in the DTD's order.
TEST_F(XmltvExportTest, MarksEpisodesAndCastBecomeElements) {
  Add(u"0101",
      {At(2026, 12, 22, 21, 0), At(2026, 12, 22, 21, 54),
       u"【字】【再】連続ドラマ「青い月」第5話【終】",
       u"出演：山田太郎，鈴木花子　司会：森田かおる　語り：小林みどり　ゲスト：佐藤一郎", u"B*"});
  Add(u"0101",
      {At(2026, 12, 22, 22, 0), At(2026, 12, 23, 0, 0), u"［二］【新】【初】【手】映画「港の灯」",
       u"\uFF5E第3回\uFF5E 出演：ほか大勢！", u"C*"});
  Add(u"0101", {At(2026, 12, 23, 0, 0), At(2026, 12, 23, 0, 30), u"世界ふれあい街歩き【再】ローマ",
                Null{}, u"L1"});
  const std::string document = Export(kNhk);
  const std::string head = " channel=\"0101.norvex4\">\n";
  EXPECT_EQ(Programmes(document),
            (std::vector<std::string>{
                "  <programme start=\"20261222210000 +0900\" stop=\"20261222215400 +0900\"" + head +
                    "    <title lang=\"ja\">連続ドラマ「青い月」</title>\n"
                    "    <desc lang=\"ja\">出演：山田太郎，鈴木花子　司会：森田かおる　語り：小林み"
                    "どり　ゲスト：佐藤一郎</desc>\n"
                    "    <credits>\n"
                    "      <actor>山田太郎</actor>\n"
                    "      <actor>鈴木花子</actor>\n"
                    "      <presenter>森田かおる</presenter>\n"
                    "      <commentator>小林みどり</commentator>\n"
                    "      <guest>佐藤一郎</guest>\n"
                    "    </credits>\n"
                    "    <category lang=\"ja\">ドラマ</category>\n"
                    "    <category lang=\"en\">Movie / Drama</category>\n"
                    "    <category lang=\"en\">General Movie / Drama</category>\n"
                    "    <episode-num system=\"onscreen\">第5話</episode-num>\n"
                    "    <previously-shown/>\n"
                    "    <last-chance lang=\"ja\">最終回</last-chance>\n"
                    "    <subtitles type=\"teletext\"/>\n"
                    "  </programme>\n",
                "  <programme start=\"20261222220000 +0900\" stop=\"20261223000000 +0900\"" + head +
                    "    <title lang=\"ja\">映画「港の灯」</title>\n"
                    "    <desc lang=\"ja\">～第3回～ 出演：ほか大勢！</desc>\n"
                    "    <category lang=\"ja\">映画</category>\n"
                    "    <category lang=\"en\">Movie / Drama</category>\n"
                    "    <category lang=\"en\">General Movie / Drama</category>\n"
                    "    <episode-num system=\"onscreen\">第3回</episode-num>\n"
                    "    <audio>\n"
                    "      <stereo>bilingual</stereo>\n"
                    "    </audio>\n"
                    "    <premiere/>\n"
                    "    <new/>\n"
                    "    <subtitles type=\"deaf-signed\"/>\n"
                    "  </programme>\n",
                "  <programme start=\"20261223000000 +0900\" stop=\"20261223003000 +0900\"" + head +
                    "    <title lang=\"ja\">世界ふれあい街歩き【再】ローマ</title>\n"
                    "  </programme>\n",
            }));
  ExpectValid(document);
}

// Of the six channels given, three are written. 0102 has no programmes, the second 0101 is a
// repeat, and x&y is not a decimal code, although rows are stored for it. 0105 has an empty name
// and is shown under its code. Station 0999 has a row but is not in the list, so its programme is
// left out.
TEST_F(XmltvExportTest, ChannelsInTheirOrderEachWithItsProgrammesByStart) {
  // Stored out of order, and one station's rows before the other's.
  Add(u"0101", {At(2026, 12, 23, 5, 0), At(2026, 12, 23, 6, 0), u"翌日"});
  Add(u"0101", {At(2026, 12, 22, 23, 0), At(2026, 12, 23, 1, 0), u"深夜"});
  Add(u"0104", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 6, 0), u"日テレ朝"});
  Add(u"0101", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 23, 0), u"朝"});
  Add(u"0999", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 6, 0), u"設定にない局"});
  const std::vector<XmltvChannel> channels = {{u"0104", u"日テレ"},       {u"0101", u"NHK総合"},
                                              {u"0102", u"番組のない局"}, {u"0105", u""},
                                              {u"0101", u"二度目"},       {u"x&y", u"文字"}};
  Add(u"x&y", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 6, 0), u"数でない局"});
  Add(u"0105", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 6, 0), u"名前のない局の番組"});
  XmltvCounts counts;
  const std::string document = Export(channels, "+0900", &counts);

  // All that stands before the first programme is compared at once, so a channel written wrongly,
  // twice or after the programmes would show here.
  EXPECT_EQ(document.substr(0, document.find("  <programme ")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
            "<tv generator-info-name=\"norvex4\">\n"
            "  <channel id=\"0104.norvex4\">\n"
            "    <display-name lang=\"ja\">日テレ</display-name>\n"
            "  </channel>\n"
            "  <channel id=\"0101.norvex4\">\n"
            "    <display-name lang=\"ja\">NHK総合</display-name>\n"
            "  </channel>\n"
            "  <channel id=\"0105.norvex4\">\n"
            "    <display-name lang=\"ja\">0105</display-name>\n"
            "  </channel>\n");
  std::vector<std::string> order;
  for (const std::string& p : Programmes(document)) {
    // 9 and 17 are the lengths of the opening texts searched for, which brings each position to
    // the value itself. Taking four characters as the code works because the codes left in the
    // document have four digits.
    const size_t channel = p.find("channel=\"") + 9;
    const size_t title = p.find("<title lang=\"ja\">") + 17;
    order.push_back(p.substr(channel, 4) + " " + p.substr(title, p.find("</title>") - title));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0104 日テレ朝", "0101 朝", "0101 深夜", "0101 翌日",
                                             "0105 名前のない局の番組"}));
  EXPECT_TRUE(document.ends_with("  </programme>\n</tv>\n"));
  // The programmes are one of 0104, three of 0101 and one of 0105. Rows of channels that are not
  // written are not counted.
  EXPECT_EQ(counts.channels, 3);
  EXPECT_EQ(counts.programmes, 5);
  ExpectValid(document);
}

// The eight rows meet three fates. Bad or reversed times cost the row and give a log line; a blank
// or NULL title costs the row and is merely counted; the first and the last row are written.
TEST_F(XmltvExportTest, UnreadableRowsAreLeftOutWithOneLineEach) {
  Add(u"0101", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 6, 0), u"良い番組"});
  Add(u"0101", {Null{}, At(2026, 12, 22, 7, 0), u"開始なし"});
  Add(u"0101", {At(2026, 12, 22, 7, 0), std::u16string(u"2026-02-30 08:00:00"), u"ない日"});
  Add(u"0101", {std::u16string(u"2026/12/22 08:00"), At(2026, 12, 22, 9, 0), u"別の形"});
  Add(u"0101", {At(2026, 12, 22, 10, 0), At(2026, 12, 22, 9, 30), u"逆向き"});
  Add(u"0101", {At(2026, 12, 22, 11, 0), At(2026, 12, 22, 12, 0), u"\u3000"});
  Add(u"0101", {At(2026, 12, 22, 12, 0), At(2026, 12, 22, 13, 0), Null{}});
  Add(u"0101", {At(2026, 12, 22, 13, 0), At(2026, 12, 22, 13, 0), u"長さ0"});
  XmltvCounts counts;
  const std::string document = Export(kNhk, "+0900", &counts);

  const std::vector<std::string> programmes = Programmes(document);
  ASSERT_EQ(programmes.size(), 2u);
  EXPECT_NE(programmes[0].find("良い番組"), std::string::npos);
  // A programme that ends at the minute it starts is kept, since only an end before the start is
  // refused.
  EXPECT_NE(programmes[1].find("start=\"20261222130000 +0900\" stop=\"20261222130000 +0900\""),
            std::string::npos);
  EXPECT_EQ(counts.programmes, 2);
  EXPECT_EQ(counts.untitled, 2);
  // The lines follow the order of the starts, not that in which the rows were stored. NULL comes
  // first, and E4 comes after E5 because its start is a text with slashes, and '/' sorts after
  // '-'. Each line holds the station, both times as stored, the title and the event code.
  EXPECT_EQ(log_, (std::vector<std::u16string>{
                      u"日時が読めない番組は XMLTV に書き出しません 0101 NULL 2026-12-22 "
                      u"07:00:00 開始なし E2",
                      u"日時が読めない番組は XMLTV に書き出しません 0101 2026-12-22 07:00:00 "
                      u"2026-02-30 08:00:00 ない日 E3",
                      u"開始より前に終わる番組は XMLTV に書き出しません 0101 2026-12-22 "
                      u"10:00:00 2026-12-22 09:30:00 逆向き E5",
                      u"日時が読めない番組は XMLTV に書き出しません 0101 2026/12/22 08:00 "
                      u"2026-12-22 09:00:00 別の形 E4",
                  }));
  ExpectValid(document);
}

// The order is that of the settings, not of the codes: 0105 stays before 0104. When a code is
// repeated the first name wins, and a code that is empty or holds a letter is dropped.
TEST(ConfiguredChannels, EachDecimalCodeOnceInOrder) {
  const std::vector<Station> stations = {{u"NHK", u"0101"},    {u"テレ朝", u"0105"},
                                         {u"二度目", u"0101"}, {u"文字", u"01a1"},
                                         {u"空", u""},         {u"日テレ", u"0104"}};
  const std::vector<XmltvChannel> channels = ConfiguredChannels(stations);
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0].code + channels[0].name, u"0101NHK");
  EXPECT_EQ(channels[1].code + channels[1].name, u"0105テレ朝");
  EXPECT_EQ(channels[2].code + channels[2].name, u"0104日テレ");
}

// The newer name of 0104 is stored before the older one, so taking the last row stored would give
// the wrong name. The result is in order of the codes, though 0104 was stored first, and x1 is
// dropped because it is not decimal.
TEST_F(XmltvExportTest, StoredChannelsAreNamedAsOnTheirLatestDay) {
  testing::RawDb raw(db_file());
  raw.Exec(
      "INSERT INTO station (station_code, station_name, start_date) VALUES "
      "('0104', '日テレ新', '2026-12-23 00:00:00'), ('0101', 'NHK', '2026-12-22 00:00:00'), "
      "('0104', '日テレ旧', '2026-12-22 00:00:00'), ('x1', '文字', '2026-12-22 00:00:00')");
  auto db = guard_.Open(db_file(), "");
  const std::vector<XmltvChannel> channels = StoredChannels(*db);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].code + channels[0].name, u"0101NHK");
  EXPECT_EQ(channels[1].code + channels[1].name, u"0104日テレ新");
}

// The checks that the other tests rely on do catch faults.
TEST_F(XmltvExportTest, TheToolsCatchAnInvalidFileAndAnOverlap) {
  Add(u"0101", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 6, 0), u"一"});
  Add(u"0101", {At(2026, 12, 22, 5, 30), At(2026, 12, 22, 7, 0), u"二"});
  const std::string document = Export(kNhk);
  const fs::path file = dir_ / "overlap.xml";
  WriteFile(file, document);
  EXPECT_EQ(testing::ValidateXmltv(file).status, 0);
  EXPECT_FALSE(testing::SortFindsNoOverlap(testing::SortXmltv(file)));

  std::string raw_control = document;
  raw_control.insert(raw_control.find("一"), "\x01");
  WriteFile(file, raw_control);
  EXPECT_NE(testing::ValidateXmltv(file).status, 0);
}

// A connection whose every query hands the rows given, with texts as a UTF-16 engine (Jet) may
// hold them: unpaired surrogates included.
class WideRows : public DatabaseConnection {
 public:
  explicit WideRows(std::vector<DbRow> rows) : rows_(std::move(rows)) {}
  ExecResult Execute(std::string_view, const std::vector<DbValue>&) override {
    return ExecResult::kDone;
  }
  std::vector<DbRow> Query(std::string_view, const std::vector<DbValue>&,
                           std::vector<std::string>*) override {
    return rows_;
  }
  void Begin() override {}
  void Commit() override {}
  void Rollback() override {}

 private:
  std::vector<DbRow> rows_;
};

// What is no character is left out of a title and a summary, as the text's own escaping leaves
// it out; a title of nothing else is untitled.
TEST(XmltvWideEngine, UnpairedSurrogatesAreLeftOutOfTheWrittenTexts) {
  struct Case {
    std::u16string title;
    std::u16string summary;
    std::string elements;  // between the programme's start tag and its end tag
  };
  // The literal is split after \xD800 because B is a hex digit and would otherwise become part of
  // the escape. DBFF followed by DFFF is a true pair, U+10FFFF, and is written; the same two the
  // other way round are two lone halves, which leaves the summary blank and so without a desc
  // element.
  const Case cases[] = {
      {u"A\xD800"
       u"B",
       u"x\xDC00y", "    <title lang=\"ja\">AB</title>\n    <desc lang=\"ja\">xy</desc>\n"},
      {u"【再】朝\xDBFF", u"\xD83C\xDF73\xD83C",
       "    <title lang=\"ja\">朝</title>\n    <desc lang=\"ja\">🍳</desc>\n"
       "    <previously-shown/>\n"},
      {u"\xDBFF\xDFFF", u"\xDFFF\xDBFF", "    <title lang=\"ja\">\U0010FFFF</title>\n"},
      {u"\xD800", u"説明", ""},  // untitled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.title));
    // The columns are station code, start, end, title, summary, key and event code. The NULL key
    // keeps categories out of the expected elements.
    WideRows db(
        {{std::u16string(u"0101"), DateTime{2026, 12, 22, 5, 0, 0}, DateTime{2026, 12, 22, 6, 0, 0},
          c.title, c.summary, Null{}, std::u16string(u"E1")}});
    std::vector<std::u16string> log;
    XmltvCounts counts;
    const std::string document = XmltvDocument(db, kNhk, "+0900", log, &counts);
    std::vector<std::string> expected;
    if (!c.elements.empty()) {
      expected.push_back(
          "  <programme start=\"20261222050000 +0900\" stop=\"20261222060000 +0900\" "
          "channel=\"0101.norvex4\">\n" +
          c.elements + "  </programme>\n");
    }
    EXPECT_EQ(Programmes(document), expected);
    // An untitled programme shows in the count alone; the log stays empty.
    EXPECT_EQ(counts.untitled, c.elements.empty() ? 1 : 0);
    EXPECT_TRUE(log.empty());
  }
}

// Adds the settings for a whole export and two programmes of one station, one of them with an
// empty title. Tests built on this therefore start from one written and one untitled programme,
// and their expected counts include both.
class ExportXmltvTest : public XmltvExportTest {
 protected:
  ExportXmltvTest() {
    settings_.database_directory = Utf8ToText(dir_.path().string() + "/");
    settings_.stations = {{u"NHK総合", u"0101"}};
    Add(u"0101", {At(2026, 12, 22, 5, 0), At(2026, 12, 22, 6, 0), u"朝"});
    Add(u"0101", {At(2026, 12, 22, 6, 0), At(2026, 12, 22, 7, 0), u""});
  }
  Settings settings_;
};

// The file must equal the document built directly from the same database. The offset +0100 is
// passed to both, which shows that the export takes it from the settings.
TEST_F(ExportXmltvTest, WritesTheFileWholeAndSaysSo) {
  const fs::path file = dir_ / "guide.xml";
  WriteFile(file, std::string(kXmltvDocumentHead) + "\n</tv>\n");  // an earlier export
  settings_.xmltv_path = Utf8ToText(file.string());
  settings_.time_zone = "+0100";
  ASSERT_TRUE(ExportXmltv(guard_, settings_, log_));
  EXPECT_EQ(log_, std::vector<std::u16string>{u"XMLTV ファイル " + Utf8ToText(file.string()) +
                                              u" に書き出しました (1局 1番組、番組名のない "
                                              u"1番組を除く)"});
  auto db = engine_.Open(db_file(), "");
  std::vector<std::u16string> unused;
  EXPECT_EQ(ReadFile(file), XmltvDocument(*db, kNhk, "+0100", unused));
  EXPECT_FALSE(fs::exists(dir_ / "guide.xml.tmp"));
  ExpectValid(ReadFile(file));
}

// The document is written once, through the file's temporary name: at every yield of a long
// export, while the rows are read and while the file is written, the folder holds nothing else
// beside the earlier file and the database, and afterwards only those.
TEST_F(ExportXmltvTest, NothingButTheTemporaryFileIsWrittenBesideTheFile) {
  // Each i gives a one-minute programme that starts i minutes after 05:00 on the 23rd, so the
  // first runs from 05:01 to 05:02 and none overlap. The number of rows makes the export long
  // enough to yield.
  testing::RawDb(db_file()).Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO event (station_code, event_code, start_date, event_stime, event_etime, "
      "event_content, event_column) SELECT '0101', printf('n%07d', i), '2026-12-23 00:00:00', "
      "datetime('2026-12-23 05:00:00', '+' || i || ' minutes'), "
      "datetime('2026-12-23 05:01:00', '+' || i || ' minutes'), '番組' || i, "
      "'きょうの話題をお届けします。' || i FROM n");
  const fs::path file = dir_ / "guide.xml";
  WriteFile(file, std::string(kXmltvDocumentHead) + "\n</tv>\n");
  settings_.xmltv_path = Utf8ToText(file.string());
  // A set has no order or repeats, so listings taken at different moments can be compared
  // directly.
  const auto names = [&] {
    std::set<std::string> in_folder;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) {
      in_folder.insert(e.path().filename().string());
    }
    return in_folder;
  };
  const std::set<std::string> before = names();
  // Holds each distinct listing once. Equality with the single set below therefore proves two
  // things: at least one yield took place, and no yield saw anything but the earlier names and
  // guide.xml.tmp.
  std::set<std::set<std::string>> seen;
  ASSERT_TRUE(ExportXmltv(guard_, settings_, log_, {}, [&] { seen.insert(names()); }));
  std::set<std::string> writing = before;
  writing.insert("guide.xml.tmp");
  EXPECT_EQ(seen, std::set<std::set<std::string>>{writing});
  EXPECT_EQ(names(), before);
  // The 20000 rows stored here and the titled one of the fixture.
  EXPECT_EQ(Programmes(ReadFile(file)).size(), 20001u);
}

// Without the station index the read query scans every stored row before its first one; other
// stations' rows make that scan long while it gives no row, so no row count can yield. The
// yields come from inside the query, and a stop there ends the export with the earlier file
// kept.
TEST_F(ExportXmltvTest, TheReadQueryYieldsBeforeItsFirstRowAndAStopThereEndsTheExport) {
  // Station 0999 is not in the settings, so none of its 300000 rows may reach the file; they just
  // make the scan long.
  testing::RawDb(db_file()).Exec(
      "DROP INDEX event_by_station_date; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < 300000) INSERT INTO event (station_code, event_code, start_date, "
      "event_stime, event_etime, event_content) SELECT '0999', printf('x%07d', i), "
      "'2026-12-22 00:00:00', '2026-12-22 05:00:00', '2026-12-22 05:01:00', '他局' FROM n");
  const fs::path file = dir_ / "guide.xml";
  settings_.xmltv_path = Utf8ToText(file.string());
  int yields = 0;
  ASSERT_TRUE(ExportXmltv(guard_, settings_, log_, {}, [&yields] { ++yields; }));
  EXPECT_GE(yields, 1);
  const std::string written = ReadFile(file);
  EXPECT_NE(written.find("<title lang=\"ja\">朝</title>"), std::string::npos);

  // A type of its own, so the test passes only if this very exception comes out of the export.
  // Unlike a database error, which becomes a log line and a false result, an exception from the
  // yield goes through to the caller, and nothing is logged.
  struct Stop {};
  std::vector<std::u16string> log;
  EXPECT_THROW(ExportXmltv(guard_, settings_, log, {}, [] { throw Stop{}; }), Stop);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(ReadFile(file), written);
  for (const char* left : {"guide.xml.tmp", "guide.xml.programmes.tmp"}) {
    EXPECT_FALSE(fs::exists(dir_ / left)) << left;
  }
}

// In each case the export must return false, give one log line with the path and the reason, and
// leave the export in the locked folder as it was.
TEST_F(ExportXmltvTest, AFileThatCannotBeWrittenKeepsTheEarlierOneAndSaysWhy) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  const std::string earlier = std::string(kXmltvDocumentHead) + "\n</tv>\n";  // an export
  WriteFile(locked / "guide.xml", earlier);
  fs::create_directory(dir_ / "folder.xml");
  struct Case {
    const char* name;
    fs::path file;
    std::u16string reason;
    // Set where the case depends on permissions. A superuser is not bound by the write bits of a
    // folder, so such a case has to run under an unprivileged user.
    bool as_nobody = false;
    bool no_database = false;
  };
  const Case cases[] = {
      {"folder missing", dir_ / "none" / "guide.xml", u"フォルダがありません"},
      {"a folder in the way", dir_ / "folder.xml", u"Is a directory"},
      {"folder not writable", locked / "guide.xml", u"Permission denied", true},
      {"no guide database", locked / "guide.xml",
       Utf8ToText("番組表の D/B を使えません guide database " +
                  (dir_ / "gone" / kGuideDatabaseName).string() + ": "),
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = settings_;
    settings.xmltv_path = Utf8ToText(c.file.string());
    if (c.no_database) settings.database_directory = Utf8ToText((dir_ / "gone").string() + "/");
    std::vector<std::u16string> log;
    bool ok = true;
    if (c.as_nobody) {
      // The unprivileged child may use the database but not write into the locked folder.
      fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::add);
      fs::permissions(db_file(), fs::perms::all, fs::perm_options::add);
      fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
      // What the child adds to log stays in its own process, so the lines come back through a file
      // and the result through the exit status, 0 for success.
      const fs::path out = dir_ / "child-log.txt";
      const int status = testing::RunAsUnprivileged([&] {
        const bool child_ok = ExportXmltv(guard_, settings, log);
        std::string lines;
        for (const std::u16string& line : log) lines += TextToUtf8(line) + "\n";
        WriteFile(out, lines);
        return child_ok ? 0 : 1;
      });
      // Gives the owner write permission back before anything can end the test, so that the
      // temporary folder can be removed.
      fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
      ASSERT_NE(status, -1);
      ok = status == 0;
      const std::string lines = ReadFile(out);
      // Each line was written with a line break after it, so find always meets one and the loop
      // ends exactly at the end of the text.
      for (size_t start = 0; start < lines.size();) {
        const size_t end = lines.find('\n', start);
        log.push_back(Utf8ToText(lines.substr(start, end - start)));
        start = end + 1;
      }
    } else {
      ok = ExportXmltv(guard_, settings, log);
    }
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.size(), 1u);
    const std::u16string head = u"XMLTV ファイル " + settings.xmltv_path + u" を書けません: ";
    // Compared as a beginning, because for the missing database the expected text stops before the
    // part that the engine adds.
    EXPECT_TRUE(log[0].starts_with(head + c.reason)) << TextToUtf8(log[0]);
    EXPECT_EQ(ReadFile(locked / "guide.xml"), earlier);
    // The suffix is added to a copy, as c.file itself is const.
    EXPECT_FALSE(fs::exists(fs::path(c.file) += ".tmp"));
  }
}

// A real connection whose queries return their rows backwards, or fail after a number of rows.
class AlteredConnection : public ForwardingConnection {
 public:
  AlteredConnection(std::unique_ptr<DatabaseConnection> db, bool backwards, int fail_after)
      : ForwardingConnection(std::move(db)), backwards_(backwards), fail_after_(fail_after) {}
  std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                           std::vector<std::string>* names) override {
    std::vector<DbRow> rows = ForwardingConnection::Query(sql, params, names);
    if (backwards_) std::reverse(rows.begin(), rows.end());
    return rows;
  }
  void QueryEach(std::string_view sql, const std::vector<DbValue>& params,
                 const std::function<void(const DbRow&)>& each) override {
    // Turned rows have to pass through Query above, where they are reversed, so this takes the
    // base class's version instead of forwarding to the real connection.
    if (backwards_) return DatabaseConnection::QueryEach(sql, params, each);
    int rows = 0;
    ForwardingConnection::QueryEach(sql, params, [&](const DbRow& row) {
      // With fail_after_ at 2 the rows numbered 0 and 1 are handed on and the third throws. A
      // negative value switches this off, and the count starts anew with each query.
      if (fail_after_ >= 0 && rows++ == fail_after_) throw DatabaseError("disk I/O error");
      each(row);
    });
  }

 private:
  bool backwards_;
  int fail_after_;
};

// The two settings are copied into a connection when it is opened, so a test must set them before
// it starts the export.
class AlteredEngine : public SqliteEngine {
 public:
  std::unique_ptr<DatabaseConnection> Open(const fs::path& file,
                                           const std::string& password) override {
    return std::make_unique<AlteredConnection>(SqliteEngine::Open(file, password), backwards,
                                               fail_after);
  }
  bool backwards = false;
  int fail_after = -1;
};

// The stations are configured with 0104 before 0101, and the rows of 0101 are stored with 06:00
// after 08:00. Neither the order of the codes nor that of storage would give the expected file.
TEST_F(ExportXmltvTest, TheFileIsTheDocumentWhateverOrderTheRowsComeIn) {
  settings_.stations = {{u"日テレ", u"0104"}, {u"NHK総合", u"0101"}};
  for (int day = 22; day <= 24; ++day) {
    Add(u"0104", {At(2026, 12, day, 5, 0), At(2026, 12, day, 6, 0), u"日テレ朝"});
    Add(u"0101", {At(2026, 12, day, 7, 0), At(2026, 12, day, 8, 0), u"ニュース"});
    Add(u"0101", {At(2026, 12, day, 8, 0), At(2026, 12, day, 8, 30), u"天気"});
    Add(u"0101", {At(2026, 12, day, 6, 0), At(2026, 12, day, 7, 0), u"朝"});
  }
  // The x makes the start unreadable, so this row is not written and gives one log line, which
  // must be the same in both directions.
  Add(u"0101", {u"2026-12-22 0x:00:00", At(2026, 12, 22, 6, 0), u"読めない"});
  const fs::path file = dir_ / "guide.xml";
  settings_.xmltv_path = Utf8ToText(file.string());
  std::vector<std::u16string> expected_log;
  std::string expected;
  {
    // The expected document comes from the plain engine in its own order; the scope closes that
    // connection before the exports run.
    auto db = engine_.Open(db_file(), "");
    expected = XmltvDocument(*db, ConfiguredChannels(settings_.stations), "+0900", expected_log);
  }
  // Three days with four programmes make 12, and the fixture's 朝 is the thirteenth.
  ASSERT_EQ(Programmes(expected).size(), 13u);  // the fixture's titled row too
  ASSERT_EQ(expected_log.size(), 1u);
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "rows backwards" : "rows as the engine orders them");
    AlteredEngine engine;
    engine.backwards = backwards;
    std::vector<std::u16string> log;
    ASSERT_TRUE(ExportXmltv(engine, settings_, log));
    EXPECT_EQ(ReadFile(file), expected);
    // The line about the unreadable row comes first and the closing line with the counts last.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], expected_log[0]);
    EXPECT_TRUE(log[1].ends_with(u" に書き出しました (2局 13番組、番組名のない 1番組を除く)"))
        << TextToUtf8(log[1]);
    EXPECT_FALSE(fs::exists(dir_ / "guide.xml.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "guide.xml.programmes.tmp"));
  }
}

// Station 0101 has five rows, two from the fixture and three from here. The failure comes at the
// third, when reading is already under way, so the export has to discard what it has begun and
// keep the earlier file.
TEST_F(ExportXmltvTest, AQueryThatFailsMidwayKeepsTheEarlierFile) {
  for (int day = 22; day <= 24; ++day) {
    Add(u"0101", {At(2026, 12, day, 5, 0), At(2026, 12, day, 6, 0), u"朝"});
  }
  const fs::path file = dir_ / "guide.xml";
  const std::string earlier = std::string(kXmltvDocumentHead) + "\n</tv>\n";
  WriteFile(file, earlier);
  settings_.xmltv_path = Utf8ToText(file.string());
  AlteredEngine engine;
  engine.fail_after = 2;
  std::vector<std::u16string> log;
  EXPECT_FALSE(ExportXmltv(engine, settings_, log));
  // The error's own text ends the line, and no line about success may stand beside it.
  EXPECT_EQ(log, std::vector<std::u16string>{u"XMLTV ファイル " + settings_.xmltv_path +
                                             u" を書けません: disk I/O error"});
  EXPECT_EQ(ReadFile(file), earlier);
  EXPECT_FALSE(fs::exists(dir_ / "guide.xml.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "guide.xml.programmes.tmp"));
}

}  // namespace
}  // namespace norvex
