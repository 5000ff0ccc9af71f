// --write-m3u: the playlist Kodi's IPTV Simple reads the channels from, matched to the XMLTV by
// tvg-id, written from the settings file alone and never over a file that is not a playlist.

#include "grabber/m3u_playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "base/text.h"
#include "shell/settings_file.h"
#include "tests/grabber/grabber_site.h"

namespace norvex::grabber {
namespace {

namespace fs = std::filesystem;
using norvex::testing::ReadFile;
using norvex::testing::TempDir;
using norvex::testing::WriteFile;
using testing::GrabPlatform;
using testing::SampleSite;

// Compares the whole text, so wording, order and line ends are all fixed. The code 0101 in first
// place becomes the id "0101.norvex4" and the channel number 1; the number comes from the place in
// the list, not from the code.
TEST(M3uPlaylistTest, EachChannelIsAnEntryWithItsXmltvIdAndAPlaceholderAddress) {
  const std::string expected =
      "#EXTM3U\n"
      "# The guide site has no streams: replace each "
      "http://replace-with-your-stream-address.invalid/... line with the address of that "
      "station's stream (a new --write-m3u keeps it).\n"
      "#EXTINF:-1 tvg-id=\"0101.norvex4\" tvg-name=\"ＮＨＫ総合\" tvg-chno=\"1\",ＮＨＫ総合\n"
      "http://replace-with-your-stream-address.invalid/0101.norvex4\n"
      // A quote would end the attribute; a blank name shows the code, as the XMLTV does.
      "#EXTINF:-1 tvg-id=\"1024.norvex4\" tvg-name=\"Ｔ＂Ｖ\" tvg-chno=\"2\",Ｔ＂Ｖ\n"
      "http://replace-with-your-stream-address.invalid/1024.norvex4\n"
      "#EXTINF:-1 tvg-id=\"0211.norvex4\" tvg-name=\"0211\" tvg-chno=\"3\",0211\n"
      "http://replace-with-your-stream-address.invalid/0211.norvex4\n";
  EXPECT_EQ(M3uPlaylist({{u"0101", u"ＮＨＫ総合"}, {u"1024", u"Ｔ\"Ｖ"}, {u"0211", u" "}}),
            expected);
  // Without channels the header and the note remain, which is the expected text up to its first
  // entry.
  EXPECT_EQ(M3uPlaylist({}), expected.substr(0, expected.find("#EXTINF")));
}

TEST(M3uPlaylistTest, TheAddressesOfAnEarlierPlaylistAreKeptByTvgId) {
  // Each entry here tries another way an address can be found or missed. The byte order mark, CRLF
  // ends, an option line, leading blanks and an empty line must not hide an address. The entry
  // 0103 has none, and must not take the one of the entry after it, which has no tvg-id to be kept
  // under.
  const std::string earlier =
      "\xEF\xBB\xBF#EXTM3U\r\n"
      "#EXTINF:-1 tvg-id=\"0101.norvex4\" tvg-chno=\"1\",A\r\n"
      "#EXTVLCOPT:network-caching=1000\r\n"
      "  http://tuner.local:8080/0101?x=\"1\"\r\n"
      "#EXTINF:-1 tvg-id=\"0102.norvex4\",B\n"
      "http://replace-with-your-stream-address.invalid/0102.norvex4\n"
      "#EXTINF:-1 tvg-id=\"0103.norvex4\",C\n"
      "#EXTINF:-1 tvg-name=\"D\",D\n"
      "http://tuner.local:8080/d\n"
      "#EXTINF:-1 tvg-id=\"0104.norvex4\",E\n"
      "\n"
      "udp://@239.0.0.4:1234\n";
  // 0102 is absent because its address is still the placeholder, which does not count as one to
  // keep.
  const std::map<std::string, std::string> expected = {
      {"0101.norvex4", "http://tuner.local:8080/0101?x=\"1\""},
      {"0104.norvex4", "udp://@239.0.0.4:1234"}};
  EXPECT_EQ(StreamAddresses(earlier), expected);
  // The stations now come in another order and without 0101. 0104 moves to number 1 and brings its
  // address along, 0102 gets the placeholder again, and the address of the dropped station must
  // not turn up in the new text.
  const std::string written = M3uPlaylist({{u"0104", u"E"}, {u"0102", u"B"}}, expected);
  EXPECT_NE(written.find("tvg-chno=\"1\",E\nudp://@239.0.0.4:1234\n"), std::string::npos);
  EXPECT_NE(written.find(",B\nhttp://replace-with-your-stream-address.invalid/0102.norvex4\n"),
            std::string::npos);
  EXPECT_EQ(written.find("tuner.local"), std::string::npos);
}

// The header has to be the first thing after an optional byte order mark and white space; the same
// word further on does not count. Empty text is no playlist here, although WriteM3u does replace
// an empty file.
TEST(M3uPlaylistTest, APlaylistIsKnownByItsHeader) {
  EXPECT_TRUE(BeginsM3uPlaylist("#EXTM3U\n"));
  EXPECT_TRUE(BeginsM3uPlaylist("\xEF\xBB\xBF\r\n #EXTM3U x-tvg-url=\"g.xml\"\r\n"));
  EXPECT_FALSE(BeginsM3uPlaylist(""));
  EXPECT_FALSE(BeginsM3uPlaylist("#EXTINF:-1,A\nhttp://a/\n"));
  EXPECT_FALSE(BeginsM3uPlaylist("<?xml version=\"1.0\"?>\n<tv>#EXTM3U</tv>\n"));
}

TEST(M3uPlaylistTest, TheOptionIsAModeWithAFileOfItsOwn) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::string m3u_file;
  };
  // The file name is kept even when another option decides the mode, so the third row gives
  // kConfigure together with "ch.m3u".
  const Case cases[] = {
      {{"--write-m3u", "ch.m3u"}, Mode::kWriteM3u, "ch.m3u"},
      {{"--config-file", "c.conf", "--write-m3u=ch.m3u", "--quiet"}, Mode::kWriteM3u, "ch.m3u"},
      // The first mode decides, --help wins, as for the other modes.
      {{"--configure", "--write-m3u", "ch.m3u"}, Mode::kConfigure, "ch.m3u"},
      {{"--write-m3u", "ch.m3u", "--list-channels"}, Mode::kWriteM3u, "ch.m3u"},
      {{"--write-m3u", "ch.m3u", "--help"}, Mode::kHelp, "ch.m3u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedOptions parsed = ParseOptions(c.args, "/home/me");
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    EXPECT_EQ(parsed.options->mode, c.mode);
    EXPECT_EQ(parsed.options->m3u_file, c.m3u_file);
  }
  // A missing value, an empty one after the equals sign and an empty next argument are refused
  // alike, with the option named.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--write-m3u"}, {"--write-m3u="}, {"--write-m3u", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParsedOptions parsed = ParseOptions(args, "/home/me");
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_NE(parsed.error.find("--write-m3u"), std::string::npos) << parsed.error;
  }
  const std::string usage = UsageText();
  EXPECT_NE(usage.find("--write-m3u FILE"), std::string::npos);
  EXPECT_NE(usage.find("4 another grab"), std::string::npos);
}

// Runs WriteM3u against a temporary folder and a live sample site. dir_ is declared before the two
// paths because their initializers use it.
class WriteM3uTest : public ::testing::Test {
 protected:
  // The settings file is Shift_JIS on disk, so the text is converted before it is written.
  void WriteConfig(const std::u16string& text) { WriteFile(config_, p_.charset.TextToSJis(text)); }

  int Run(const fs::path& file) {
    // Clears the previous run's messages, so that a test calling Run several times checks the log
    // of the latest call.
    p_.log.clear();
    Options options;
    options.mode = Mode::kWriteM3u;
    options.config_file = config_.string();
    options.m3u_file = file.string();
    return WriteM3u(options, p_.Context());
  }

  TempDir dir_;
  SampleSite site_;
  GrabPlatform p_;
  fs::path config_ = dir_ / "grab.conf";
  fs::path m3u_ = dir_ / "channels.m3u";
};

TEST_F(WriteM3uTest, TheStationsTakenOfTheSettingsFileWithoutADownload) {
  // The second station is left out and keeps its column's place; a line of another kind is not
  // a station.
  std::u16string text = testing::SampleConfigText(site_.address(), u"titl=【再】");
  // Station lines begin with 2. The inner search finds the line break before the first of them,
  // and the +2 steps over it; the outer search finds that line's end, and its +2 leads to the
  // start of the second station's line.
  const size_t second = text.find(u"\r\n", text.find(u"\r\n2") + 2) + 2;
  const size_t comma = text.find(u',', second);
  const std::u16string left_out_code = text.substr(comma + 1, 4);
  // The code is the four characters after the comma, and the mark for a left-out station is as
  // long, so the rest of the line stays as it was. The old code is saved first to check that it is
  // missing from the playlist.
  text.replace(comma + 1, 4, u"----");
  WriteConfig(text);

  ASSERT_EQ(Run(m3u_), 0) << p_.log;
  // The settings name a running site, so a download of a chart page would show in this count.
  EXPECT_EQ(site_.chart_requests(), 0);
  EXPECT_NE(p_.log.find("に書き出しました"), std::string::npos) << p_.log;
  Settings settings;
  std::vector<std::u16string> ignored;
  // The expected channels are read from the same text through the settings reader, so they follow
  // the sample's stations without a second list here.
  ParseSettings(p_.charset.TextToSJis(text), p_.charset, settings, ignored);
  const std::vector<XmltvChannel> taken = ConfiguredChannels(settings.stations);
  ASSERT_GT(taken.size(), 2u);
  EXPECT_EQ(ReadFile(m3u_), M3uPlaylist(taken));
  EXPECT_EQ(ReadFile(m3u_).find(TextToUtf8(left_out_code) + ".norvex4"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(m3u_).concat(".tmp")));
  // Nothing is made beside the settings file: no guide folder, no lock.
  EXPECT_FALSE(fs::exists(dir_ / "grab.guide"));

  // A pipe is written to as it is, and stays a pipe.
  const fs::path pipe = dir_ / "channels.pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string piped;
  // Opening a pipe for writing waits until somebody opens it for reading, so the reader has to run
  // in a thread of its own before Run is called. The join comes before piped is looked at, because
  // the thread writes to it.
  std::thread reader([&] { piped = ReadFile(pipe); });
  const int status = Run(pipe);
  reader.join();
  EXPECT_EQ(status, 0) << p_.log;
  EXPECT_EQ(piped, M3uPlaylist(taken));
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

TEST_F(WriteM3uTest, OnlyAMissingOrEmptyFileOrAPlaylistIsReplaced) {
  WriteConfig(testing::SampleConfigText(site_.address()));
  const fs::path guide = dir_ / "grab.guide";
  fs::create_directories(guide);
  // The length is given because the 16 bytes end in a zero byte, which a string made from the bare
  // literal would lose.
  const std::string database(std::string("SQLite format 3\0", 16));
  WriteFile(guide / "mAgicTV5.mdb", database);
  const std::string xmltv = "<?xml version=\"1.0\"?>\n<tv>\n</tv>\n";
  WriteFile(dir_ / "guide.xml", xmltv);
  WriteFile(dir_ / "empty.m3u", "");
  WriteFile(dir_ / "old.m3u", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,A\nhttp://tuner/a\n");

  struct Refused {
    fs::path file;
    std::string kept;
    const char* said;
  };
  // The three refusals have different grounds: the first file is judged by its content, the other
  // two by being files the grab itself uses. The database is looked for in grab.guide, the folder
  // named after grab.conf.
  const Refused refused[] = {
      {dir_ / "guide.xml", xmltv, "M3U のプレイリストではないので上書きしません"},
      {config_, ReadFile(config_), "設定ファイルなので上書きしません"},
      {guide / "mAgicTV5.mdb", database, "番組表データベースなので上書きしません"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.file.string());
    EXPECT_EQ(Run(r.file), 3);
    EXPECT_NE(p_.log.find("M3U ファイル " + r.file.string() + " を書けません: " + r.said),
              std::string::npos)
        << p_.log;
    // Status 3 and the message are not enough; the refused file must also hold the same bytes as
    // before.
    EXPECT_EQ(ReadFile(r.file), r.kept);
  }
  // The old playlist's entry has no tvg-id, so its address cannot be matched to a station and is
  // not carried over.
  for (const fs::path& file : {dir_ / "empty.m3u", dir_ / "old.m3u"}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(Run(file), 0) << p_.log;
    EXPECT_TRUE(ReadFile(file).starts_with("#EXTM3U\n# The guide site has no streams"));
  }
  // The address the user put in for a station survives the next write.
  std::string edited = ReadFile(dir_ / "old.m3u");
  // The search starts with a line break so that it passes over the note, which mentions the
  // placeholder in mid-line. When nothing is found, npos + 1 wraps round to 0, which is what the
  // next line checks for.
  const size_t placeholder = edited.find("\nhttp://replace-with-your-stream-address.invalid/") + 1;
  ASSERT_NE(placeholder, 0u);
  edited.replace(placeholder, edited.find('\n', placeholder) - placeholder, "http://tuner/1");
  WriteFile(dir_ / "old.m3u", edited);
  EXPECT_EQ(Run(dir_ / "old.m3u"), 0) << p_.log;
  // Equality of the whole file shows both that the edited address was kept and that the other
  // stations' lines came out unchanged.
  EXPECT_EQ(ReadFile(dir_ / "old.m3u"), edited);
  // A folder that is not there is said, and nothing is left behind.
  EXPECT_EQ(Run(dir_ / "no-folder" / "channels.m3u"), 3);
  EXPECT_NE(p_.log.find("を書けません: "), std::string::npos) << p_.log;
  EXPECT_FALSE(fs::exists(dir_ / "no-folder"));
}

TEST_F(WriteM3uTest, ASettingsFileMissingOrWithoutStationsIsAFailureAndWritesNothing) {
  struct Case {
    const char* what;
    std::optional<std::u16string> config;  // nullopt: none
    const char* said;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "がありません: tv_grab_jp_norvex4 --configure"},
      {"no station", u"site=http://127.0.0.1:9\r\n", "取り込む局がありません"},
      {"only left out", u"site=http://127.0.0.1:9\r\n2001A,----\r\n", "取り込む局がありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Removes the settings file of the case before, so that "missing" really has none; with the
    // error code the call reports a failure there instead of throwing.
    fs::remove(config_, ec);
    if (c.config) WriteConfig(*c.config);
    // Trouble with the settings gives status 1, as against 3 for a playlist that cannot be
    // written, and no playlist may be left behind.
    EXPECT_EQ(Run(m3u_), 1);
    EXPECT_NE(p_.log.find(c.said), std::string::npos) << p_.log;
    EXPECT_FALSE(fs::exists(m3u_));
  }
}

}  // namespace
}  // namespace norvex::grabber
