// --configure with answers piped in and with standard input closed, against the sample site:
// the file it writes, the stations and codes it keeps, and no file at all when the site gives
// no stations.

#include "grabber/configure.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/text.h"
#include "guidedb/xmltv_export.h"
#include "shell/settings_file.h"
#include "tests/grabber/grabber_site.h"
#include "tools/sample_site/chart_page.h"

namespace norvex::grabber {
namespace {

namespace fs = std::filesystem;
using norvex::testing::ReadFile;
using norvex::testing::TempDir;
using norvex::testing::WriteFile;
using testing::GrabPlatform;
using testing::SampleSite;

class ConfigureTest : public ::testing::Test {
 protected:
  // Runs the dialogue on these answers; the input ends after them.
  int Run(std::deque<std::string> answers) {
    said_.clear();
    const ConfigureContext ctx{p_.downloader, p_.charset, p_.clock,
                               [&answers]() -> std::optional<std::string> {
                                 if (answers.empty()) return std::nullopt;
                                 std::string a = answers.front();
                                 answers.pop_front();
                                 return a;
                               },
                               [this](std::string_view text) { said_ += text; }};
    return Configure(ctx, config_);
  }

  Settings Read() {
    Settings settings;
    std::vector<std::u16string> log;
    ParseSettings(ReadFile(config_), p_.charset, settings, log);
    return settings;
  }

  TempDir dir_;
  SampleSite site_;
  GrabPlatform p_;
  fs::path config_ = dir_ / ".xmltv" / "tv_grab_jp_norvex4.conf";
  std::string said_;
};

TEST_F(ConfigureTest, PipedAnswersPickTheSiteAndTheStations) {
  // The second station is left out, an unclear answer is asked again, the rest take the default.
  ASSERT_EQ(Run({site_.address() + "/", "", "n", "maybe", "y", "no"}), 0) << said_;
  const Settings settings = Read();
  EXPECT_EQ(settings.site, site_.address());
  const std::vector<sample::SampleStation> sample = sample::SampleStations();
  ASSERT_EQ(settings.stations.size(), sample.size());
  EXPECT_EQ(settings.stations[1].code, kLeftOutCode);
  EXPECT_EQ(settings.stations[3].code, kLeftOutCode);
  EXPECT_EQ(settings.stations[0].name, sample[0].page_title);
  // Its title attribute refers to "€" and "&": the name holds the characters.
  EXPECT_EQ(settings.stations.back().name, sample.back().page_title);
  EXPECT_EQ(ConfiguredChannels(settings.stations).size(), sample.size() - 2);
  EXPECT_NE(said_.find("y か n で答えてください"), std::string::npos);
  for (const sample::SampleStation& s : sample) {
    EXPECT_NE(said_.find(s.page_id), std::string::npos) << s.page_id;
  }
  EXPECT_FALSE(fs::exists(config_.string() + ".tmp"));
  EXPECT_FALSE(fs::exists(config_.string() + ".page.tmp"));
}

TEST_F(ConfigureTest, ClosedInputTakesEveryStationAndKeepsRulesAndCodes) {
  fs::create_directories(config_.parent_path());
  // An earlier file: its site is the default, its rules stay, and a station keeps its code.
  std::u16string earlier = testing::SampleConfigText(site_.address(), u"titl=【G】\r\nchg 【字】,");
  const size_t at = earlier.find(u",1024\t101024 1024");
  ASSERT_NE(at, std::u16string::npos);
  earlier.replace(at, 17, u",7777\t101024 7777");
  // Written in the file's own form, and as a UTF-8 file with LF ends, which the grab reads too.
  std::string utf8_lf = TextToUtf8(earlier);
  for (size_t cr = utf8_lf.find('\r'); cr != std::string::npos; cr = utf8_lf.find('\r', cr)) {
    utf8_lf.erase(cr, 1);
  }
  for (const std::string& form : {p_.charset.TextToSJis(earlier), utf8_lf}) {
    WriteFile(config_, form);
    ASSERT_EQ(Run({}), 0) << said_;
    Settings settings;
    std::vector<std::u16string> log;
    ParseSettings(ReadFile(config_), p_.charset, settings, log);
    EXPECT_TRUE(log.empty());  // rewritten in code page 932 with CR LF ends
    EXPECT_EQ(settings.site, site_.address());
    ASSERT_EQ(settings.stations.size(), sample::SampleStations().size());
    EXPECT_EQ(settings.stations[0].code, u"7777");
    EXPECT_EQ(ConfiguredChannels(settings.stations).size(), settings.stations.size());
    EXPECT_EQ(settings.title_suffix, u"【G】");
    EXPECT_EQ(settings.chg_rules.size(), 1u);
  }
}

// A second --configure offers what the first was told: the stations left out are asked with
// "no" as the default, and after a refused site the address typed is the next default.
TEST_F(ConfigureTest, EarlierAnswersAreTheNextDefaults) {
  ASSERT_EQ(Run({site_.address(), "", "n", "", "n"}), 0) << said_;
  ASSERT_EQ(Read().stations[1].code, kLeftOutCode);
  // Enter for every station, then the input ends: the two left out stay left out.
  ASSERT_EQ(Run({"", "", "", "", ""}), 0) << said_;
  const Settings settings = Read();
  EXPECT_EQ(settings.stations[0].code, u"1024");
  EXPECT_EQ(settings.stations[1].code, kLeftOutCode);
  EXPECT_EQ(settings.stations[3].code, kLeftOutCode);
  EXPECT_EQ(ConfiguredChannels(settings.stations).size(), sample::SampleStations().size() - 2);
  EXPECT_NE(said_.find("を取り込みますか? [y/N]: "), std::string::npos) << said_;
  EXPECT_NE(said_.find("を取り込みますか? [Y/n]: "), std::string::npos) << said_;

  fs::remove(config_);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(norvex::testing::UnusedPort());
  ASSERT_EQ(Run({nowhere}), 1);
  EXPECT_NE(said_.find("番組表サイトのアドレス [" + nowhere + "]: "), std::string::npos) << said_;
}

TEST_F(ConfigureTest, ASiteThatGivesNoStationsIsAskedAgainOrEndsTheDialogue) {
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(norvex::testing::UnusedPort());
  // Asked again: the second answer is the site.
  ASSERT_EQ(Run({nowhere, "ftp://example.org", site_.address()}), 0) << said_;
  EXPECT_NE(said_.find(nowhere + ": 今日のページを受信できません"), std::string::npos) << said_;
  EXPECT_NE(said_.find("接続を拒否されました"), std::string::npos) << said_;  // the reason in words
  EXPECT_NE(said_.find("http:// か https://"), std::string::npos) << said_;
  EXPECT_TRUE(fs::exists(config_));

  // At the end of the input the dialogue ends with the reason, and the earlier file stays.
  const std::string before = ReadFile(config_);
  EXPECT_EQ(Run({nowhere}), 1);
  EXPECT_NE(said_.find("今日のページを受信できません"), std::string::npos) << said_;
  EXPECT_NE(said_.find("設定ファイルは書きませんでした"), std::string::npos) << said_;
  EXPECT_EQ(ReadFile(config_), before);
  EXPECT_FALSE(fs::exists(config_.string() + ".tmp"));

  // A page without station columns.
  fs::remove(config_);
  EXPECT_EQ(Run({site_.address() + "/nothing-here"}), 1);
  EXPECT_FALSE(fs::exists(config_));
  EXPECT_FALSE(fs::exists(config_.string() + ".tmp"));
}

TEST_F(ConfigureTest, TakingNoStationWritesNoFile) {
  std::deque<std::string> answers = {site_.address()};
  for (size_t i = 0; i < sample::SampleStations().size(); ++i) answers.push_back("n");
  EXPECT_EQ(Run(answers), 1);
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(ConfigureTest, TheChannelListHasTheCodesTheFileWouldGive) {
  const std::string document =
      ChannelsDocument({{u"101024", u"ＮＨＫ総合"}, {u"ABCDEF", u""}}, {u"1024", u"0001"});
  EXPECT_NE(document.find("<channel id=\"1024.norvex4\">"), std::string::npos) << document;
  EXPECT_NE(document.find("<display-name lang=\"ja\">ＮＨＫ総合</display-name>"),
            std::string::npos);
  EXPECT_NE(document.find("<display-name lang=\"ja\">ABCDEF</display-name>"), std::string::npos);
}

}  // namespace
}  // namespace norvex::grabber
