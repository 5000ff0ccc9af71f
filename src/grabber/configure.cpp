/*
 * Turns today's chart page of a guide site into a settings file by asking the user about its
 * stations, and writes the same station list as an XMLTV channel document. Configure takes its
 * defaults from the earlier settings text: the site, the stations' codes, the stations left out
 * and the lines to keep. It repeats the site question until DownloadStations gives stations, then
 * asks about each one. The settings file is replaced only as the last step, so a dialogue that
 * ends earlier leaves the old one as it was.
 */
#include "grabber/configure.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "acquire/batch.h"
#include "acquire/download_words.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/replace_file.h"
#include "base/settings.h"
#include "base/text.h"
#include "grabber/log_screen.h"
#include "guidedb/xml_text.h"
#include "guidedb/xmltv_export.h"
#include "shell/settings_file.h"

namespace norvex::grabber {

namespace {

namespace fs = std::filesystem;

// A carriage return is cut only at the end, where CRLF input leaves one: "y\r" would otherwise
// match no answer. Text of blanks alone becomes empty and so counts as taking the default.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

bool IsSiteAddress(std::string_view site) {
  return site.starts_with("http://") || site.starts_with("https://");
}

enum class YesNo { kYes, kNo, kUnclear };

// An empty answer takes the question's default.
YesNo ReadYesNo(const std::string& answer, YesNo default_answer) {
  const std::u16string a = AsciiUpper(Utf8ToText(answer));
  if (a.empty()) return default_answer;
  if (a == u"Y" || a == u"YES" || a == u"はい") return YesNo::kYes;
  if (a == u"N" || a == u"NO" || a == u"いいえ") return YesNo::kNo;
  return YesNo::kUnclear;
}

// Falls back to the path as given when it cannot be made absolute, so a message can still name the
// file.
std::string Shown(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return TextToUtf8(PathToText(ec ? path : absolute));
}

// The dialogue's questions and answers.
class Dialogue {
 public:
  explicit Dialogue(const ConfigureContext& ctx) : ctx_(ctx) {}

  // The answer to question, or nullopt at the end of the input (the default then holds).
  std::optional<std::string> Ask(const std::string& question) {
    ctx_.write(question);
    // Once the input has ended, read_line is not called again. The question is still written,
    // which shows what the default was applied to.
    if (ended_) {
      ctx_.write("\n");
      return std::nullopt;
    }
    std::optional<std::string> line = ctx_.read_line();
    if (!line) {
      ended_ = true;
      ctx_.write("\n");
      return std::nullopt;
    }
    // Piped answers do not appear on the screen by themselves, so the answer and its line break
    // are written here.
    if (!ctx_.input_is_terminal) ctx_.write(*line + "\n");
    return Trimmed(*line);
  }
  bool ended() const { return ended_; }
  void Say(const std::string& text) { ctx_.write(text + "\n"); }

 private:
  // Held by reference, so the context must outlive the dialogue.
  const ConfigureContext& ctx_;
  bool ended_ = false;
};

}  // namespace

SiteStations DownloadStations(const ConfigureContext& ctx, const std::string& site,
                              const fs::path& page_file) {
  SiteStations result;
  const int32_t status = ctx.downloader.Download(
      ChartPageAddress(site, GuideNow(ctx.clock, kDefaultTimeZone)), page_file);
  std::string bytes;
  if (status == 0) {
    std::ifstream in(page_file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The page is already in bytes and its stream closed, so the file goes whether or not the
  // download succeeded.
  std::error_code ec;
  fs::remove(page_file, ec);
  if (status != 0) {
    result.reason = u"今日のページを受信できません (Return " + Hex32(status) + u"): " +
                    DownloadFailureWords(ctx.downloader.LastFailure(), status);
    return result;
  }
  const std::vector<unsigned char> page(bytes.begin(), bytes.end());
  // Reading the page needs a screen, settings and a counter, but only the stations matter here.
  // Log lines are dropped, and default settings keep the rules of an earlier settings file out of
  // the station list.
  LogScreen quiet_screen([](std::string_view) {}, true, [] { return false; });
  const Settings settings;
  int16_t conversions = 0;
  const PageContext context{page, quiet_screen, ctx.charset, settings, conversions};
  result.stations = PageStations(context);
  // A page without stations counts as a failure, so an empty reason means that there is at least
  // one station. Configure relies on this to leave its loop.
  if (result.stations.empty()) result.reason = u"今日のページに局の列がありません";
  return result;
}

std::optional<std::u16string> ReadConfigText(const Charset& charset, const fs::path& file,
                                             std::u16string& reason) {
  std::error_code ec;
  // A missing file gives empty text, not nullopt, so a first configuration takes the same path as
  // a later one.
  if (!fs::exists(file, ec)) return std::u16string();
  if (fs::is_directory(file, ec)) {
    reason = u"フォルダです";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    reason = u"読み込めません";
    return std::nullopt;
  }
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    reason = u"読み込めません";
    return std::nullopt;
  }
  // Read as the grab reads it: a file saved as UTF-8 or with LF ends keeps its stations.
  return SettingsText(bytes, charset);
}

// ParseSettings takes the file's bytes, so the text goes back to code page 932 first. The lines it
// reports are collected and dropped, since only the site is wanted.
std::string SiteOf(const Charset& charset, std::u16string_view config_text) {
  Settings settings;
  std::vector<std::u16string> ignored;
  ParseSettings(charset.TextToSJis(config_text), charset, settings, ignored);
  return settings.site;
}

int Configure(const ConfigureContext& ctx, const fs::path& config_file) {
  Dialogue dialogue(ctx);
  std::u16string reason;
  const std::optional<std::u16string> earlier = ReadConfigText(ctx.charset, config_file, reason);
  if (!earlier) {
    dialogue.Say("設定ファイル " + Shown(config_file) + " を読めません: " + TextToUtf8(reason));
    return 1;
  }
  // The earlier file's site first; after a refused answer, the address typed.
  std::string default_site = SiteOf(ctx.charset, *earlier);
  // The suffix is appended to the whole name, so "a.conf" gives "a.conf.page.tmp" beside it.
  const fs::path page_file = fs::path(config_file).concat(".page.tmp");
  std::error_code ec;
  // The folder has to exist before the first download, because the page file is put there too. The
  // path is made absolute first since a bare file name has no parent path.
  fs::create_directories(fs::absolute(config_file, ec).parent_path(), ec);

  std::string site;
  SiteStations found;
  bool refused = false;
  while (true) {
    std::optional<std::string> answer =
        dialogue.Ask("番組表サイトのアドレス [" + default_site + "]: ");
    // Input that ends after a refused answer ends the dialogue: another site than the one
    // answered would be a surprise.
    if (!answer && refused) {
      dialogue.Say("設定ファイルは書きませんでした");
      return 1;
    }
    // Set before the answer is checked, so that any later turn of the loop knows an address has
    // failed. On the first turn it is still false, and input that has already ended gets one try
    // with the default site.
    refused = true;
    site = answer && !answer->empty() ? *answer : default_site;
    while (site.size() > 1 && site.back() == '/') site.pop_back();
    // After a failed download, Enter alone tries the same address again.
    default_site = site;
    if (!IsSiteAddress(site)) {
      dialogue.Say(site + ": アドレスが http:// か https:// で始まっていません");
    } else {
      found = DownloadStations(ctx, site, page_file);
      if (found.reason.empty()) break;
      dialogue.Say(site + ": " + TextToUtf8(found.reason));
    }
    // Reached when the input ended at the first question and the default site failed as well.
    // Stopping here avoids printing a question that can get no answer.
    if (dialogue.ended()) {
      dialogue.Say("設定ファイルは書きませんでした");
      return 1;
    }
  }

  // The codes run parallel to found.stations: codes[i] belongs to station i. Passing the known
  // codes lets stations already configured be matched with theirs.
  const std::vector<std::u16string> codes = AssignCodes(found.stations, KnownCodes(*earlier));
  // A station left out before is asked with "no" as its default, so that Enter keeps the choice.
  const std::set<std::u16string> left_out = LeftOutPageIds(*earlier);
  std::vector<ConfiguredStation> stations;
  int taken = 0;
  const std::string count = TextToUtf8(Decimal(static_cast<int64_t>(found.stations.size())));
  for (size_t i = 0; i < found.stations.size(); ++i) {
    const PageStation& station = found.stations[i];
    const bool was_left_out = left_out.contains(station.page_id);
    const std::string question = "[" + TextToUtf8(Decimal(static_cast<int64_t>(i + 1))) + "/" +
                                 count + "] " + TextToUtf8(station.page_id) + " " +
                                 TextToUtf8(station.title) + " を取り込みますか? " +
                                 (was_left_out ? "[y/N]: " : "[Y/n]: ");
    YesNo choice = YesNo::kUnclear;
    // This ends even without input: a missing answer is read as empty, which gives the default,
    // and the default is never kUnclear.
    while (choice == YesNo::kUnclear) {
      const std::optional<std::string> answer = dialogue.Ask(question);
      choice = ReadYesNo(answer.value_or(""), was_left_out ? YesNo::kNo : YesNo::kYes);
      if (choice == YesNo::kUnclear) dialogue.Say("y か n で答えてください");
    }
    // Declined stations are passed on too, marked false, so ConfigText receives the whole page and
    // not just the stations taken.
    stations.push_back({station, codes[i], choice == YesNo::kYes});
    if (choice == YesNo::kYes) ++taken;
  }
  if (taken == 0) {
    dialogue.Say("取り込む局がないので、設定ファイルは書きませんでした");
    return 1;
  }

  // KeptLines works on the earlier text read at the start, so changes made to the file during the
  // dialogue are not picked up.
  const std::u16string text = ConfigText(site, stations, KeptLines(*earlier));
  if (const auto failure = ReplaceFileContents(config_file, ctx.charset.TextToSJis(text))) {
    dialogue.Say("設定ファイル " + Shown(config_file) + " を書けません: " + failure->reason);
    return 1;
  }
  dialogue.Say("設定ファイル " + Shown(config_file) + " に書きました (取り込む局 " +
               TextToUtf8(Decimal(taken)) + " / ページの局 " + count + ")");
  return 0;
}

// codes must have an entry for each station, at the same index; the lengths are not compared.
std::string ChannelsDocument(const std::vector<PageStation>& stations,
                             const std::vector<std::u16string>& codes) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n";
  XmlWriter xml(out);
  xml.Open("tv");
  xml.Attribute("generator-info-name", kProgramName);
  xml.EndAttributes();
  for (size_t i = 0; i < stations.size(); ++i) {
    xml.Open("channel");
    const std::string id = XmltvChannelId(codes[i]);
    xml.Attribute("id", std::string_view(id));
    xml.EndAttributes();
    xml.Open("display-name");
    xml.Attribute("lang", "ja");
    // A station with a blank title is shown by its page id, so that display-name is not left
    // blank.
    xml.TextAndClose("display-name",
                     IsBlankXmlText(stations[i].title) ? stations[i].page_id : stations[i].title);
    xml.Close("channel");
  }
  xml.Close("tv");
  return out;
}

}  // namespace norvex::grabber
