/*
 * Builds a made-up programme guide as HTML together with the values a parser should read back from
 * it. PlanColumn derives one station's column from the date, the station index and the options
 * alone. MakeChartPage renders that plan, while ProgrammesOf and UnknownGenreCells compute it
 * again and turn it into expected results. Because nothing is stored between calls, these can run
 * in any order and still agree, provided they get the same arguments. Serve maps a request target
 * to the top page or to a chart page with default options.
 */
#include "tools/sample_site/chart_page.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/genres.h"
#include "base/text.h"

namespace norvex::sample {

namespace {

// A text as it stands in the markup (UTF-8) and as the parser reads it back. "#" in both is
// replaced by a number that changes with the date, except in a numeric character reference.
struct Text {
  std::string_view page;
  std::u16string_view parsed;
};

// Each row must keep its two forms in step, since one goes into the page and the other into the
// expected result. A character outside code page 932 becomes one "?", so "Caf&eacute;" reads back
// as "Caf?". Cells store an index into this table, and its size bounds the draw, so adding a row
// changes the titles picked for existing dates.
constexpr Text kTitles[] = {
    {"おはよう日本", u"おはよう日本"},
    {"ニュース７", u"ニュース７"},
    {"Tom's Kitchen 🍳", u"Tom\u2019s Kitchen ?"},
    {"世界の車窓から〜スイス編〜", u"世界の車窓から\uFF5Eスイス編\uFF5E"},
    {"€uro Football Live", u"?uro Football Live"},
    {"連続テレビ小説「ひまわり」(#)", u"連続テレビ小説「ひまわり」(#)"},
    {"映画『ローマの休日』", u"映画『ローマの休日』"},
    {"Caf&eacute; Live &#9834;", u"Caf? Live ♪"},
    {"ドキュメント７２時間 — 東京駅", u"ドキュメント７２時間 \u2015 東京駅"},
    {"MLB 'Opening Day' #", u"MLB \u2019Opening Day\u2019 #"},
    {"ＮＨＫニュース　おはよう日本", u"ＮＨＫニュース　おはよう日本"},
    {"韓国ドラマ「愛の旅路」第#話", u"韓国ドラマ「愛の旅路」第#話"},
    {"Q&amp;A 政治を語る", u"Q&A 政治を語る"},
    {"アニメ　まほうの森 ① &#x2605;", u"アニメ　まほうの森 \u2460 ★"},
    {"天気予報", u"天気予報"},
    {"大相撲夏場所　#日目", u"大相撲夏場所　#日目"},
    {"深夜映画劇場「港の灯」", u"深夜映画劇場「港の灯」"},
    {"ショップチャンネル", u"ショップチャンネル"},
};

// The two emoji in the second row give two question marks: one for each character, not one for
// each UTF-16 unit.
constexpr Text kSummaries[] = {
    {"全国と各地のニュース、気象情報をお伝えします。",
     u"全国と各地のニュース、気象情報をお伝えします。"},
    {"Chef Tom's quick recipes 🍳🥗", u"Chef Tom\u2019s quick recipes ??"},
    {"出演：山田太郎，鈴木花子　ほか", u"出演：山田太郎，鈴木花子　ほか"},
    {"Price: 10&euro; &mdash; &quot;or less&quot;", u"Price: 10? \u2015 \"or less\""},
    {"〜第#回〜 ゲスト：佐藤一郎", u"\uFF5E第#回\uFF5E ゲスト：佐藤一郎"},
    {"字幕放送。データ放送あり。", u"字幕放送。データ放送あり。"},
    {"地域の話題を中継で結び、暮らしに役立つ情報を毎日お届けする生活情報番組です。",
     u"地域の話題を中継で結び、暮らしに役立つ情報を毎日お届けする生活情報番組です。"},
    {"It's the #th match of the season.", u"It\u2019s the #th match of the season."},
    {"【再】前回の放送から", u"【再】前回の放送から"},
};

// Longer descriptions that follow a summary (with descriptive=true the site writes them out).
constexpr Text kDetails[] = {
    {"番組では、全国各地の旬の食材を使った家庭料理を紹介します。きょうは春野菜をたっぷり使った簡単"
     "レシピを、料理研究家がわかりやすく解説します。",
     u"番組では、全国各地の旬の食材を使った家庭料理を紹介します。きょうは春野菜をたっぷり使った簡単"
     u"レシピを、料理研究家がわかりやすく解説します。"},
    {"出演者が地元の人々と触れ合いながら、知られざる名所や伝統の技を訪ね歩きます。美しい映像ととも"
     "に、その土地ならではの暮らしを見つめます。",
     u"出演者が地元の人々と触れ合いながら、知られざる名所や伝統の技を訪ね歩きます。美しい映像ととも"
     u"に、その土地ならではの暮らしを見つめます。"},
    {"【解説】政治・経済・国際情勢など、いま知っておきたいニュースを専門家が深掘りします。視聴者か"
     "らの質問にもお答えします。",
     u"【解説】政治・経済・国際情勢など、いま知っておきたいニュースを専門家が深掘りします。視聴者か"
     u"らの質問にもお答えします。"},
    {"Featuring interviews, behind-the-scenes footage and live music from this week's guests. "
     "Don't miss the finale!",
     u"Featuring interviews, behind-the-scenes footage and live music from this week\u2019s "
     u"guests. Don\u2019t miss the finale!"},
    {"第#"
     "話「約束の場所」　離れて暮らす家族の元へ向かう主人公。しかし、思いがけない出来事が次々と起こ"
     "り…。",
     u"第#"
     u"話「約束の場所」　離れて暮らす家族の元へ向かう主人公。しかし、思いがけない出来事が次々と起こ"
     u"り…。"},
    {"※番組内容は変更になる場合があります。字幕放送／データ連動／解説放送",
     u"※番組内容は変更になる場合があります。字幕放送／データ連動／解説放送"},
};

// Numbers of genre classes that the guide has no genre for.
constexpr std::u16string_view kUnknownGenreNumbers[] = {u"112", u"114"};
// SiteGenres() from here on are not in the genre table.
constexpr int kUnknownGenreFrom = static_cast<int>(std::size(kGenres)) + 1;
// How many genres a cell picks from.
constexpr int kSiteGenreCount =
    kUnknownGenreFrom + static_cast<int>(std::size(kUnknownGenreNumbers));

// A class attribute value as written in the page, paired with the genre key expected after
// parsing.
struct SiteGenre {
  std::string cls;
  std::u16string key;
};

// The genre classes the site writes: the guide's genres in their order, the special class and
// the unknown ones.
const std::vector<SiteGenre>& SiteGenres() {
  // Built once on first use and not changed afterwards, so references and views into its strings
  // stay valid for the life of the program.
  static const std::vector<SiteGenre> genres = [] {
    std::vector<SiteGenre> list;
    auto add = [&](std::u16string_view number, std::u16string_view key) {
      list.push_back({std::string(kGenreClassPrefix) + TextToUtf8(number), std::u16string(key)});
    };
    // The order is relied on: a cell's genre is an index into this list, and kUnknownGenreFrom
    // assumes exactly one special entry between the known genres and the unknown ones.
    for (const Genre& genre : kGenres) add(genre.number, genre.key);
    add(kSpecialGenreNumber, kSpecialGenreKey);
    for (std::u16string_view number : kUnknownGenreNumbers) add(number, kUnknownGenreKey);
    return list;
  }();
  return genres;
}

// page_title is markup that goes into the page unescaped, so it must already carry its character
// references; parsed_title is the same text after decoding and narrowing.
struct NamedStation {
  std::string_view page_id;
  std::string_view page_title;
  std::u16string_view parsed_title;
  std::u16string_view name;
  std::u16string_view code;
};

// The position in this table is the column index, which also feeds the seeds and picks special
// cases: columns 0 and 1 have a fixed programme running at 05:00, and columns 2, 5 and so on end
// without summaries.
constexpr NamedStation kStations[] = {
    {"101024", "ＮＨＫ総合・東京", u"ＮＨＫ総合・東京", u"NHK総合", u"0101"},
    {"101032", "ＮＨＫＥテレ・東京", u"ＮＨＫＥテレ・東京", u"NHKEテレ", u"0102"},
    {"102048", "日本テレビ", u"日本テレビ", u"日テレ", u"0104"},
    {"103064", "テレビ朝日", u"テレビ朝日", u"テレ朝", u"0105"},
    {"104072", "ＴＢＳテレビ", u"ＴＢＳテレビ", u"TBS", u"0106"},
    {"105099", "テレビ東京", u"テレビ東京", u"テレ東", u"0107"},
    {"C00123", "ケーブル１１ch 'Local'", u"ケーブル１１ch \u2019Local\u2019", u"CATV11", u"0211"},
    {"C00456", "Community TV &#x20AC; &amp; more", u"Community TV ? & more", u"コミュニティ",
     u"0212"},
};

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // Every call advances the state, so the number and order of draws decide all later values.
  // Adding or removing one draw changes the rest of the column.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Returns 0 to n - 1; n must be positive. The remainder is taken while still unsigned, so the
  // result can't be negative.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

struct CellPlan {
  int64_t start = 0;  // minutes since 1970-01-01 00:00
  int minutes = 0;    // what the cell's height stands for
  // An index into SiteGenres(), not the number in the class name.
  int genre = 0;
  bool genre_after_id = false;
  bool long_id = false;   // the id form with one more leading character and a "-"
  bool title_gt = false;  // the title element's class ends in a blank: the ">" rule
  bool summary_gt = false;
  int title = 0;
  int summary = 0;
  // Indices into kDetails, in output order; the same one may occur twice.
  std::vector<int> details;
  // When false the element is left out altogether, and empty_summary no longer matters.
  bool summary_element = true;
  bool empty_summary = false;
  bool empty_title = false;
  int number = 0;  // replaces "#"
};

struct ColumnPlan {
  std::vector<CellPlan> cells;
  // Always less than cells.size(), because at least one cell at or after the next 05:00 follows
  // the last row. That cell supplies the last row's end.
  size_t rows = 0;  // cells that give an entry row
};

DateTime DateTimeOf(int64_t minute) { return FromSerialSeconds(minute * 60); }

// The salt separates independent streams for the same day and station: 0 for the column, 17 for
// the boundary times and 29 for the content of the boundary programme.
uint64_t Seed(int64_t day, int station, uint64_t salt) {
  return static_cast<uint64_t>(day) * 1000003ULL + static_cast<uint64_t>(station) * 7919ULL + salt;
}

// The programme on the air at 05:00 of a day: it began lead minutes before and ends over
// minutes after (both 0 when a programme starts at 05:00). The pages of both broadcast days
// show it, the earlier one as its last row, the later one as its first cell.
struct Boundary {
  // The largest lead, 325 minutes, puts the start at 23:35 of the previous evening, so that
  // programme also runs across midnight.
  int lead = 0;
  int over = 0;
};

// Depends on nothing but the day and station. That lets the column of one day and the column of
// the day before work out the same boundary separately.
Boundary BoundaryOf(int64_t day, int station) {
  Random rng(Seed(day, station, 17));
  constexpr int kLeads[] = {0, 30, 60, 325};
  constexpr int kOvers[] = {15, 30, 60};
  // The previous evening for the first station, half past four for the second.
  const int lead = station == 0 ? 325 : station == 1 ? 30 : kLeads[rng.Below(4)];
  return {lead, lead == 0 ? 0 : kOvers[rng.Below(3)]};
}

// Draws the content of one cell from rng; start, minutes and summary_element are left to
// PlanColumn. The caller picks the stream, which is how two pages can be given the same programme.
void FillCell(CellPlan& c, Random& rng, int64_t day, int station, size_t index) {
  const int g = rng.Below(20);
  c.genre = g < kSiteGenreCount ? g : 5;  // the variety genre is the commonest
  c.genre_after_id = rng.OneIn(3);
  c.long_id = rng.OneIn(4);
  c.title_gt = rng.OneIn(5);
  c.summary_gt = rng.OneIn(5);
  c.title = rng.Below(static_cast<int>(std::size(kTitles)));
  c.summary = rng.Below(static_cast<int>(std::size(kSummaries)));
  // Gives 2 to 7 details.
  for (int k = 2 + rng.Below(6); k > 0; --k) {
    c.details.push_back(rng.Below(static_cast<int>(std::size(kDetails))));
  }
  c.empty_summary = rng.OneIn(8);
  c.empty_title = rng.OneIn(40);
  // For dates from 1970 on this lies between 1 and 200. Day 19844 (2024-05-01), index 3, station 2
  // gives 19867 % 200 + 1 = 68.
  c.number = static_cast<int>((day + static_cast<int64_t>(index) * 7 + station) % 200 + 1);
}

// Lays out a column in three steps: fix the starts around both 05:00 boundaries, draw distinct
// starts in between until the row count is reached, then fill in each cell's content. The starts
// end up strictly ascending, so each cell's length is the distance to the next start.
ColumnPlan PlanColumn(const DateTime& date, int station, const ChartOptions& options) {
  const int64_t day = DaysFromCivil(date.year, date.month, date.day);
  Random rng(Seed(day, station, 0));
  const int64_t day_start = day * 1440 + 5 * 60;
  const int64_t next_day_start = day_start + 1440;
  const Boundary first = BoundaryOf(day, station);
  const Boundary last = BoundaryOf(day + 1, station);

  // Fixed starts: the programme on the air at 05:00, the one that follows it, the one on the
  // air at 05:00 of the next day and the cell after that, which ends the day.
  std::vector<int64_t> all{day_start - first.lead};
  const int64_t from = day_start + first.over;  // the first start drawn below
  // With no lead, from equals day_start, which is already in the list; adding it again would make
  // a cell of zero minutes.
  if (first.lead > 0) all.push_back(from);
  const int64_t until = next_day_start - last.lead;  // the last start drawn below, exclusive
  // Counts the fixed starts that become rows, from 1 to 3. The closing cell at or after the next
  // 05:00 is left out because it isn't a row.
  const size_t fixed = all.size() + (last.lead > 0 ? 1 : 0);

  // One is taken off the requested count for the closing cell. Without a request the count is 20
  // to 30, which costs one draw, so the two modes use different random sequences.
  size_t rows = options.cells > 0 ? static_cast<size_t>(std::max(options.cells - 1, 1))
                                  : static_cast<size_t>(20 + rng.Below(11));
  // The starts in between lie on five-minute steps where there is room, never at midnight (so
  // that a programme runs across it).
  const int64_t midnight = day_start + 19 * 60;
  // Midnight takes up a slot only when it lies strictly inside the drawn range; otherwise nothing
  // has to be set aside for it.
  const bool has_midnight = midnight > from && midnight < until;
  const int64_t room5 = (until - from) / 5 - 1 - (has_midnight ? 1 : 0);
  // Five-minute steps are kept while enough of them exist. In column 0 with an over of 15, from
  // and until are 1100 minutes apart, leaving 219 slots; with 3 fixed starts that is enough for
  // 222 rows, and 223 rows switch to one-minute steps.
  const int step = static_cast<int64_t>(rows) <= room5 + static_cast<int64_t>(fixed) ? 5 : 1;
  const int64_t slots = (until - from) / step - 1;  // from + step .. until - step
  const int64_t room = slots - (has_midnight ? 1 : 0);
  // A very small request is raised to the fixed starts, so options.cells = 2 can still give three
  // rows and a closing cell.
  rows = std::max(rows, fixed);
  // The cap is what lets the drawing loop end: the set can't hold more distinct starts than there
  // are free slots.
  rows = std::min<size_t>(rows, static_cast<size_t>(room) + fixed);
  // The set sorts the starts and drops duplicates. A duplicate or a midnight draw leaves its size
  // unchanged, so the loop simply draws again.
  std::set<int64_t> starts;
  while (starts.size() + fixed < rows) {
    const int64_t s = from + step * (1 + rng.Below(static_cast<int>(slots)));
    if (s != midnight) starts.insert(s);
  }
  all.insert(all.end(), starts.begin(), starts.end());
  // With no lead, until is the next 05:00 itself, and the closing cell added below already starts
  // there.
  if (last.lead > 0) all.push_back(until);
  all.push_back(next_day_start + last.over);
  // Up to two more cells, an hour apart, follow the closing one. They are skipped for an explicit
  // count, which would otherwise be exceeded.
  const int extra = options.cells > 0 ? 0 : rng.Below(3);
  for (int k = 0; k < extra; ++k) all.push_back(all.back() + 60);

  const bool bare_end = station % 3 == 2;  // the last rows have no summary element
  ColumnPlan plan;
  plan.rows = rows;
  for (size_t i = 0; i < all.size(); ++i) {
    CellPlan c;
    c.start = all[i];
    // The last cell has no successor and counts as an hour. A boundary programme with lead 325 and
    // over 15 stands for 340 minutes as the last row of one page, but for 15 as the first cell of
    // the next.
    const int64_t end = i + 1 < all.size() ? all[i + 1] : all[i] + 60;
    // A programme that began before 05:00 is drawn from 05:00 on.
    c.minutes = static_cast<int>(end - std::max(c.start, i == 0 ? day_start : c.start));
    // Both pages show the programmes on the air at 05:00 alike.
    const bool first_boundary = i == 0 && first.lead > 0;
    const bool last_boundary = i + 1 == rows && last.lead > 0;
    if (first_boundary || last_boundary) {
      // The boundary's own day, a fresh stream and index 0 are used on both pages, so FillCell
      // makes the same choices, including the number that replaces "#", wherever the cell stands
      // in its column.
      const int64_t boundary_day = first_boundary ? day : day + 1;
      Random same(Seed(boundary_day, station, 29));
      FillCell(c, same, boundary_day, station, 0);
    } else {
      FillCell(c, rng, day, station, i);
    }
    // Now and then a cell in the middle of a column has no summary element at all.
    c.summary_element = !(bare_end && i + 2 >= rows) && !rng.OneIn(15);
    plan.cells.push_back(c);
  }
  return plan;
}

std::string PageText(const Text& t, int number) {
  std::string out;
  for (char ch : t.page) {
    // An "&" just copied means a numeric reference follows, so "&#9834;" stays whole while "第#話"
    // with 68 becomes "第68話". Working on bytes is fine because "#" never occurs inside a
    // multi-byte UTF-8 character.
    if (ch == '#' && !out.ends_with('&')) {
      out += std::to_string(number);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::u16string ParsedText(const Text& t, int number) {
  std::u16string out;
  for (char16_t ch : t.parsed) {
    // No check for "&" is needed here, as references are already decoded in the parsed form.
    if (ch == u'#') {
      out += AsciiToText(std::to_string(number));
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string Two(int n) {
  std::string out = std::to_string(n);
  if (out.size() < 2) out.insert(out.begin(), '0');
  return out;
}

// Gives yyyymmddhhmm, twelve digits for a four-digit year.
std::string Stamp(int64_t minute) {
  const DateTime t = DateTimeOf(minute);
  return std::to_string(t.year) + Two(t.month) + Two(t.day) + Two(t.hour) + Two(t.minute);
}

SampleStation StationAt(int index) {
  const int named = static_cast<int>(std::size(kStations));
  if (index < named) {
    const NamedStation& s = kStations[index];
    return {std::string(s.page_id), std::u16string(s.parsed_title), std::u16string(s.name),
            std::u16string(s.code)};
  }
  // Made-up stations are numbered from one: index 8 gives page id "X00009", code "0009" and title
  // "地域局9". The min calls keep the unsigned subtraction from wrapping when the number is longer
  // than the padding.
  const std::string n = std::to_string(index + 1);
  std::string id = n;
  id.insert(0, 5 - std::min<size_t>(n.size(), 5), '0');
  id.insert(id.begin(), 'X');
  std::u16string code = AsciiToText(n);
  code.insert(0, 4 - std::min<size_t>(code.size(), 4), u'0');
  std::u16string title = u"地域局";
  title += AsciiToText(n);
  std::u16string name = u"地域";
  name += AsciiToText(n);
  return {id, title, name, code};
}

std::string PageTitleOf(int index) {
  if (index < static_cast<int>(std::size(kStations))) {
    return std::string(kStations[index].page_title);
  }
  // Must spell the same title as StationAt does for a made-up station, since that one is the
  // expected value.
  return "地域局" + std::to_string(index + 1);
}

void AppendCell(std::string& out, const std::string& station_id, const CellPlan& c,
                int64_t top_px) {
  // The stamp holds the programme's real start even when the box is cut off at 05:00, so a first
  // cell with lead 325 carries 23:35 of the previous date.
  const std::string stamp = Stamp(c.start);
  const DateTime t = DateTimeOf(c.start);
  const std::string_view genre = SiteGenres()[static_cast<size_t>(c.genre)].cls;
  // Three pixels a minute, less three: 60 minutes give 177. MakeChartPage moves on by the full
  // 180, leaving a gap of three pixels between boxes.
  const std::string height = std::to_string(c.minutes * 3 - 3);
  out += "<div class=\"cell-schedule";
  // The genre class appears in one of two places, here or on a span inside the cell, never in
  // both.
  if (!c.genre_after_id) out.append(" ").append(genre);
  out += "\" style=\"top:" + std::to_string(top_px) + "px;height:" + height + "px;\">\n";
  out += "<div class=\"cell-inner\" id=\"cell-" + station_id;
  // The long form reads like "s202405010500-5", where the last digit is the length in minutes
  // modulo 10. The link below uses the plain stamp in either case.
  out += c.long_id ? "s" + stamp + "-" + std::to_string(c.minutes % 10) : stamp;
  out += "\">\n";
  if (c.genre_after_id)
    out.append("<span class=\"cell-genre ").append(genre).append("\"></span>\n");
  out += "<a class=\"schedule-link\" href=\"/m/schedule/" + station_id + stamp +
         ".action\" data-station=\"" + station_id + "\" data-minutes=\"" +
         std::to_string(c.minutes) + "\" target=\"_blank\" rel=\"noopener\">";
  out += "<span class=\"schedule-time\">" + Two(t.hour) + ":" + Two(t.minute) + "</span>\n";
  // The marks stand outside the title element and are not part of the title ProgrammesOf expects.
  // A number divisible by 6 gets both.
  if (c.number % 3 == 0) out += "<span class=\"schedule-mark mark-new\">新</span>";
  if (c.number % 2 == 0) out += "<span class=\"schedule-mark mark-sub\">字</span>";
  out += c.title_gt ? "<span class=\"schedule-title \">" : "<span class=\"schedule-title\">";
  if (!c.empty_title) out += PageText(kTitles[c.title], c.number);
  out += "</span>\n";
  // A missing element and an empty one are different markup, but both lead to an empty summary in
  // ProgrammesOf.
  if (c.summary_element) {
    out +=
        c.summary_gt ? "<span class=\"schedule-summary \">" : "<span class=\"schedule-summary\">";
    if (!c.empty_summary) {
      out += PageText(kSummaries[c.summary], c.number);
      // The separator is an ideographic space, and ProgrammesOf has to join the parts with the
      // same one.
      for (int d : c.details) out += "　" + PageText(kDetails[d], c.number);
    }
    out += "</span>\n";
  }
  out += "</a></div></div>\n";
}

std::string DateLabel(const DateTime& d) {
  static constexpr std::string_view kWeekdays[] = {"木", "金", "土", "日", "月", "火", "水"};
  // The table starts with Thursday because day 0, 1970-01-01, was one. Day 19844 leaves 6, a
  // Wednesday; adding 7 before the second remainder keeps earlier dates in range.
  const int64_t days = DaysFromCivil(d.year, d.month, d.day);
  return std::to_string(d.year) + "年" + std::to_string(d.month) + "月" + std::to_string(d.day) +
         "日(" + std::string(kWeekdays[((days % 7) + 7) % 7]) + ")";
}

// Leaves the body, main and chart elements open; MakeChartPage adds the columns and closes them.
void AppendHead(std::string& out, const DateTime& date) {
  out += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\">\n";
  out += "<title>番組表 " + DateLabel(date) + " | サンプル番組ガイド</title>\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>\n";
  static constexpr std::string_view kRules[] = {
      "body{margin:0;font-family:'Hiragino Kaku Gothic ProN',Meiryo,sans-serif;font-size:12px}",
      "#chart{position:relative;display:flex;align-items:flex-start;overflow-x:auto}",
      ".station-column{position:relative;width:118px;border-left:1px solid #ccc}",
      ".cell-schedule{position:absolute;left:0;right:0;overflow:hidden;border-top:1px solid #ddd}",
      ".cell-inner{padding:1px 2px}",
      ".schedule-time{font-weight:bold;margin-right:2px}",
      ".schedule-title{color:#0645ad}",
      ".schedule-summary{display:block;color:#555;font-size:11px}",
      ".chart-hours{width:24px;background:#f3f3f3}",
      ".chart-hours div{height:179px;border-top:1px solid #ccc;text-align:center}",
      "header nav a{display:inline-block;padding:4px 8px;margin-right:4px;border:1px solid #ccc}",
      "footer{padding:16px;color:#777;border-top:1px solid #ccc}",
  };
  for (std::string_view r : kRules) out.append(r).append("\n");
  // Each colour is a six-digit decimal number read as hex: class 100 gives 900000 + 73100 =
  // 973100. The remainder keeps it at six digits.
  for (int g = 100; g <= 115; ++g) {
    out += ".g" + std::to_string(g) + "{background-color:#" +
           std::to_string(900000 + g * 731 % 99999) + "}\n";
  }
  out += "</style>\n<script>\nwindow.chartConfig = {span: 30, cellHeight: 3, sticky: true};\n";
  out += "function scrollToNow(){var c=document.getElementById('chart');if(c){c.scrollTop=0;}}\n";
  out += "</script>\n</head>\n<body onload=\"scrollToNow()\">\n";
  out += "<header><h1>サンプル番組ガイド</h1><h2>" + DateLabel(date) + "の番組表</h2><nav>\n";
  // Links run from the day before to seven days ahead, in the form Serve accepts: eight date
  // digits followed by 0500.
  for (int k = -1; k <= 7; ++k) {
    const DateTime d = AddDays(date, k);
    out += "<a href=\"/m/chart.action?id=-1&amp;head=" + FormatCompactDate(d) +
           "0500&amp;span=30&amp;chartWidth=950&amp;cellHeight=3\">" + std::to_string(d.month) +
           "/" + std::to_string(d.day) + "</a>\n";
  }
  out += "</nav></header>\n<main>\n<div id=\"chart\">\n<div class=\"chart-hours\">\n";
  // Hours run from 5 to 28 and are shown modulo 24, so the column ends with 0 to 4.
  for (int h = 5; h < 29; ++h) out += "<div>" + std::to_string(h % 24) + "</div>\n";
  out += "</div>\n";
}

}  // namespace

std::vector<SampleStation> SampleStations() {
  std::vector<SampleStation> out;
  for (int i = 0; i < static_cast<int>(std::size(kStations)); ++i) out.push_back(StationAt(i));
  return out;
}

std::vector<SampleStation> StationsOf(const ChartOptions& options) {
  std::vector<SampleStation> out;
  for (int i = 0; i < options.stations; ++i) out.push_back(StationAt(i));
  return out;
}

std::vector<SampleProgramme> ProgrammesOf(const DateTime& date, int station_index,
                                          const ChartOptions& options) {
  const ColumnPlan plan = PlanColumn(date, station_index, options);
  std::vector<SampleProgramme> out;
  const std::vector<CellPlan>& cells = plan.cells;
  for (size_t i = 0; i < plan.rows; ++i) {
    const CellPlan& c = cells[i];
    SampleProgramme p;
    p.start = FormatDateMinute(DateTimeOf(c.start));
    // Reading one past the row is within bounds because PlanColumn always adds a closing cell
    // after the last row.
    p.end = FormatDateMinute(DateTimeOf(cells[i + 1].start));
    p.genre = SiteGenres()[static_cast<size_t>(c.genre)].key;
    if (!c.empty_title) p.title = ParsedText(kTitles[c.title], c.number);
    if (c.summary_element && !c.empty_summary) {
      p.summary = ParsedText(kSummaries[c.summary], c.number);
      for (int d : c.details) {
        p.summary += u'　';
        p.summary += ParsedText(kDetails[d], c.number);
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Looks at one cell more than ProgrammesOf returns: with 25 rows, 26 cells are checked.
int UnknownGenreCells(const DateTime& date, int station_index, const ChartOptions& options) {
  const ColumnPlan plan = PlanColumn(date, station_index, options);
  // The parser looks at the genre of every cell up to the first one of the next day.
  int n = 0;
  for (size_t i = 0; i <= plan.rows && i < plan.cells.size(); ++i) {
    if (plan.cells[i].genre >= kUnknownGenreFrom) ++n;
  }
  return n;
}

std::string MakeChartPage(const DateTime& date, const ChartOptions& options) {
  std::string out;
  // Only a size estimate, 600 bytes a cell and 30 cells when no count is given; the string grows
  // if that falls short.
  out.reserve(static_cast<size_t>(options.stations) *
              static_cast<size_t>(options.cells > 0 ? options.cells : 30) * 600);
  AppendHead(out, date);
  for (int s = 0; s < options.stations; ++s) {
    const SampleStation station = StationAt(s);
    const ColumnPlan plan = PlanColumn(date, s, options);
    out += "<div class=\"station-column\" data-index=\"" + std::to_string(s) + "\">\n";
    out += "<div class=\"cell-station-top-" + station.page_id + "\" title=\"" + PageTitleOf(s) +
           "\"><a href=\"/m/station/" + station.page_id + ".action\">" + PageTitleOf(s) +
           "</a></div>\n";
    int64_t top_px = 0;
    // Every planned cell is drawn, including those after the next 05:00 that ProgrammesOf leaves
    // out.
    for (const CellPlan& c : plan.cells) {
      AppendCell(out, station.page_id, c, top_px);
      top_px += c.minutes * 3;
    }
    out += "<div class=\"cell-station-bottom-" + station.page_id + "\"></div>\n</div>\n";
  }
  out +=
      "</div>\n</main>\n<footer>番組内容は変更になる場合があります。 &copy; Sample TV "
      "Guide</footer>\n";
  out += "</body>\n</html>\n";
  return out;
}

std::string MakeTopPage() {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<title>サンプル番組ガイド</title>\n</head>\n<body>\n<header><h1>サンプル番組ガイド</h1>"
      "</header>\n<main>\n";
  const std::string_view lead_in = "<p class=\"notice\">お知らせ：<";
  int k = 0;
  // Stops while there is still room for the lead-in and the comment that pads the gap. A news line
  // must stay well below 200 bytes, or the unsigned padding length computed below could wrap.
  while (out.size() + lead_in.size() + 200 < kTopPageStrongAt) {
    out += "<p class=\"news\">ニュース" + std::to_string(++k) +
           "：今週の注目番組と放送予定の変更についてお知らせします。</p>\n";
  }
  out += "<!--";
  // Pads so that closing the comment and adding the lead-in brings the size to exactly
  // kTopPageStrongAt. The 3 stands for the closing "-->".
  out.append(static_cast<size_t>(kTopPageStrongAt) - out.size() - lead_in.size() - 3, ' ');
  out += "-->";
  out += lead_in;  // its "<" opens the element whose name begins at kTopPageStrongAt
  out += "strong>番組表のアドレスが変わりました</strong>。新しい番組表をご利用ください。</p>\n";
  // The numbering in k carries on from the news lines above.
  while (out.size() < 24000) {
    out += "<p class=\"news\">特集" + std::to_string(++k) +
           "：季節のドラマとドキュメンタリーをご紹介します。</p>\n";
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

std::optional<std::string> Serve(const std::string& target) {
  if (target == "/") return MakeTopPage();
  constexpr std::string_view kChart = "/m/chart.action?";
  if (!target.starts_with(kChart)) return std::nullopt;
  std::string_view query = std::string_view(target).substr(kChart.size());
  // Parameters are tried from left to right and the first "head=" decides, even when it is
  // invalid. Others, such as span or cellHeight, are skipped and don't affect the page; without a
  // head the result is nullopt.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    if (param.starts_with("head=")) {
      const std::string_view head = param.substr(5);
      // Exactly twelve digits ending in 0500 are accepted, which also keeps the fixed-position
      // cuts below in range: "202405010500" becomes "2024/05/01".
      if (head.size() != 12 || !head.ends_with("0500") ||
          !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      const std::string date_text = std::string(head.substr(0, 4)) + "/" +
                                    std::string(head.substr(4, 2)) + "/" +
                                    std::string(head.substr(6, 2));
      const std::optional<DateTime> date = ParseDateText(AsciiToText(date_text));
      if (!date) return std::nullopt;
      return MakeChartPage(*date);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace norvex::sample
