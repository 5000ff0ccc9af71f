// The grabber's settings file: the page's stations in column order, codes that stay with their
// station when the site changes, and a file that the settings reader takes as it was meant.

#include "grabber/station_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "guidedb/xmltv_export.h"
#include "shell/settings_file.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"

namespace norvex::grabber {
namespace {

std::string Column(std::string_view id, std::string_view title) {
  return "<div class=\"cell-station-top-" + std::string(id) + "\" title=\"" + std::string(title) +
         "\"><span>programmes</span></div><div class=\"cell-station-bottom-" + std::string(id) +
         "\"></div>\n";
}

std::vector<PageStation> Stations(const std::string& markup) {
  const std::vector<unsigned char> page(markup.begin(), markup.end());
  testing::RecordingScreen screen;
  PlatformCharset charset;
  const Settings settings;
  int16_t conversions = 0;
  return PageStations(PageContext{page, screen, charset, settings, conversions});
}

std::vector<PageStation> Ids(std::initializer_list<const char*> ids) {
  std::vector<PageStation> stations;
  for (const char* id : ids) stations.push_back({Utf8ToText(id), u"局"});
  return stations;
}

TEST(StationConfig, EveryColumnOfThePageInPageOrder) {
  const std::vector<PageStation> stations =
      Stations("<html>" + Column("101024", "ＮＨＫ総合・東京") + Column("C00123", "Tom's TV") +
               "<div class=\"cell-station-top-XYZ999\"><span></span>" +
               "<div class=\"cell-station-bottom-XYZ999\">" + Column("102048", "日本テレビ"));
  ASSERT_EQ(stations.size(), 4u);
  EXPECT_EQ(stations[0].page_id, u"101024");
  EXPECT_EQ(stations[0].title, u"ＮＨＫ総合・東京");
  EXPECT_EQ(stations[1].title, u"Tom\u2019s TV");
  // A column without a title does not take the next column's.
  EXPECT_EQ(stations[2].page_id, u"XYZ999");
  EXPECT_EQ(stations[2].title, u"");
  EXPECT_EQ(stations[3].page_id, u"102048");
  EXPECT_TRUE(Stations("<html>no columns</html>").empty());
}

TEST(StationConfig, APageCannotWriteALineOfItsOwnIntoTheFile) {
  const std::vector<PageStation> stations =
      Stations(Column("\rkick=", "TV\r\nkick=evil --now\r\x1b[2J") + Column("102048", "日本"));
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_EQ(stations[0].page_id, u"?kick=");
  EXPECT_EQ(stations[0].title, u"TV??kick=evil --now??[2J");
  const std::vector<std::u16string> codes = AssignCodes(stations, {});
  const std::u16string text = ConfigText(
      "http://127.0.0.1:1", {{stations[0], codes[0], true}, {stations[1], codes[1], true}}, {});
  PlatformCharset charset;
  Settings settings;
  std::vector<std::u16string> log;
  ParseSettings(charset.TextToSJis(text), charset, settings, log);
  EXPECT_EQ(settings.kick, u"");
  ASSERT_EQ(settings.stations.size(), 2u);
  EXPECT_EQ(KnownCodes(text).size(), 2u);
}

TEST(StationConfig, CodesComeFromThePageIdOrAreTheLowestFree) {
  EXPECT_EQ(AssignCodes(Ids({"101024", "C00123", "ABCDEF", "991024", "000000"}), {}),
            (std::vector<std::u16string>{u"1024", u"0123", u"0001", u"0002", u"0003"}));
}

TEST(StationConfig, AStationKeepsItsCodeWhenTheSiteAddsOrDropsOthers) {
  const std::vector<PageStation> before = Ids({"101024", "ABCDEF", "GHIJKL", "102048"});
  const std::vector<std::u16string> codes = AssignCodes(before, {});
  std::vector<ConfiguredStation> configured;
  for (size_t i = 0; i < before.size(); ++i) configured.push_back({before[i], codes[i], true});
  const std::u16string file = ConfigText("http://127.0.0.1:1", configured, {});

  // The site drops ABCDEF and adds two stations in front, one of them with a page id whose last
  // four digits another station's code already holds.
  const std::vector<PageStation> after = Ids({"NEWONE", "771024", "101024", "GHIJKL", "102048"});
  const std::vector<std::u16string> again = AssignCodes(after, KnownCodes(file));
  EXPECT_EQ(again[2], codes[0]);
  EXPECT_EQ(again[3], codes[2]);
  EXPECT_EQ(again[4], codes[3]);
  // The new ones take codes nobody in the file has.
  for (size_t n : {0u, 1u}) {
    for (const std::u16string& old : codes) EXPECT_NE(again[n], old);
  }
  EXPECT_NE(again[0], again[1]);
}

TEST(StationConfig, TheFileReadsBackAsTheStationsInColumnOrder) {
  const std::vector<ConfiguredStation> stations = {
      {{u"101024", u"ＮＨＫ総合"}, u"1024", true},
      {{u"101032", u"Ｅテレ, 東京"}, u"1032", false},  // left out, but its column stays counted
      {{u"102048", u"日本テレビ"}, u"2048", true},
      {{u"103064", u"テレビ朝日"}, u"3064", false},  // left out after the last one taken
  };
  const std::u16string text = ConfigText("http://127.0.0.1:8080", stations,
                                         {u"titl=【G】", u"chg 【字】,", u"etime=1 00:10 00:05"});
  PlatformCharset charset;
  Settings settings;
  std::vector<std::u16string> log;
  ParseSettings(charset.TextToSJis(text), charset, settings, log);
  EXPECT_TRUE(log.empty()) << TextToUtf8(log.front());
  EXPECT_EQ(settings.site, "http://127.0.0.1:8080");
  ASSERT_EQ(settings.stations.size(), 3u);
  EXPECT_EQ(settings.stations[0].code, u"1024");
  EXPECT_EQ(settings.stations[1].code, kLeftOutCode);
  EXPECT_EQ(settings.stations[1].name, u"Ｅテレ， 東京");
  EXPECT_EQ(settings.stations[2].code, u"2048");
  EXPECT_EQ(settings.stations[2].name, u"日本テレビ");
  EXPECT_EQ(settings.title_suffix, u"【G】");
  EXPECT_EQ(settings.etime_mode, 1);
  ASSERT_EQ(settings.chg_rules.size(), 1u);
  // Only the stations taken are channels.
  const std::vector<XmltvChannel> channels = ConfiguredChannels(settings.stations);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[1].code, u"2048");
  // A left-out station keeps its code for when it is taken again.
  EXPECT_EQ(KnownCodes(text).at(u"101032"), u"1032");
  EXPECT_EQ(KeptLines(text),
            (std::vector<std::u16string>{u"titl=【G】", u"chg 【字】,", u"etime=1 00:10 00:05"}));
}

}  // namespace
}  // namespace norvex::grabber
