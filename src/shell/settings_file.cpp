#include "shell/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "base/datetime.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/text.h"
#include "shell/window_screen.h"

namespace norvex {

namespace {

using Text = std::u16string;
using View = std::u16string_view;

// Why a line of a known kind is ignored.
constexpr char16_t kNoComma[] = u"カンマがありません";
constexpr char16_t kCommaTooEarly[] = u"カンマの位置が前すぎます";
constexpr char16_t kEmptySearch[] = u"検索文字列が空です";
constexpr char16_t kEmptyKey[] = u"キーが空です";
constexpr char16_t kNotNumber[] = u"値が10進数ではありません";
constexpr char16_t kOutOfRange[] = u"値が範囲(-32768から32767)を外れています";
constexpr char16_t kBadCode[] = u"文字コードが0から65535の10進数ではありません";
constexpr char16_t kNotOneCharacter[] = u"文字コードが1文字になりません";
constexpr char16_t kNoSuchCharacter[] = u"文字コードに当たる文字がありません";
constexpr char16_t kBadSite[] = u"アドレスが http:// か https:// で始まっていません";
constexpr char16_t kBlankInSite[] = u"アドレスに空白か \" が含まれています";
constexpr char16_t kEmptyPath[] = u"パスが空です";
constexpr char16_t kBadTimeZone[] = u"時差が +0900 や -0330 の形ではありません";
constexpr char16_t kBadRetries[] =
    u"再試行の回数が 0 から 10 の数ではありません (既定の 3 回にします)";

// A line ends at CR LF or at a lone CR; a lone LF stays inside the line. A file with no CR at
// all and an LF ends its lines at LF instead.
std::vector<std::string_view> SplitLines(std::string_view bytes, bool at_lf) {
  const char end = at_lf ? '\n' : '\r';
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t at = bytes.find(end, start);
    if (at == std::string_view::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, at - start));
    start = at + 1;
    if (!at_lf && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

// Whether every byte has its place in code page 932: ASCII, a half-width katakana (a1-df), or a
// lead byte (81-9f, e0-fc) with its trail byte (40-7e, 80-fc).
bool WellFormedCp932(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
    if ((b < 0x81 || b > 0x9F) && (b < 0xE0 || b > 0xFC)) return false;
    if (++i == bytes.size()) return false;
    const auto trail = static_cast<unsigned char>(bytes[i]);
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return false;
  }
  return true;
}

// Whether the bytes are well-formed UTF-8 with characters beyond ASCII that code page 932 would
// not read as well. Japanese in UTF-8 takes three bytes a character, while a two-byte UTF-8
// sequence is often code page 932 too (a half-width katakana, a1-df, then another or the lead
// byte of a double-byte character), as in "ﾃｽ" or "ﾂイ": such bytes are UTF-8 only where code
// page 932 cannot read the file.
bool IsUtf8BeyondAscii(std::string_view bytes) {
  bool beyond_ascii = false;
  bool three_bytes = false;
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = DecodeUtf8(bytes, i, Utf8Replacement::kEachByte);
    if (!step.well_formed) return false;
    beyond_ascii = beyond_ascii || step.length >= 2;
    three_bytes = three_bytes || step.length >= 3;
    i += step.length;
  }
  return three_bytes || (beyond_ascii && !WellFormedCp932(bytes));
}

bool WellFormedUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = DecodeUtf8(bytes, i, Utf8Replacement::kEachByte);
    if (!step.well_formed) return false;
    i += step.length;
  }
  return true;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The characters from index start, at most length of them; empty past the end.
View Mid(View text, size_t start, size_t length = View::npos) {
  if (start >= text.size()) return {};
  return text.substr(start, length);
}

View TrimBlanks(View text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

class Reader {
 public:
  Reader(const Charset& charset, Settings& settings, std::vector<Text>& log_lines)
      : charset_(charset), settings_(settings), log_lines_(log_lines) {}

  void ReadLine(View line, int number);

 private:
  // A kind of line: its prefix, and what reads the rest of it.
  struct LineKind {
    View prefix;
    void (Reader::*read)();
  };
  // In the order they are tried: the first prefix that the line starts with decides.
  static const LineKind kLineKinds[];

  bool StartsWith(View prefix) const { return line_.starts_with(prefix); }

  template <Text Settings::*field>
  void SetText() {
    settings_.*field = value_;
  }

  template <Text Settings::*field>
  void AppendText() {
    settings_.*field += value_;
  }

  template <std::vector<ReplaceRule> Settings::*rules>
  void ReadReplaceRule() {
    ReadReplaceRule(settings_.*rules);
  }

  void ReadTitleFlags() { ReadDigitAt(6, settings_.titlx); }

  // "etime=1" is a second kind on the same line: it also sets the two times.
  void ReadEndTimeMode() {
    if (ReadDigitAt(6, settings_.etime_mode) && StartsWith(u"etime=1")) {
      settings_.etime_threshold = Mid(line_, 8, 5);
      settings_.etime_extension = Mid(line_, 14, 5);
    }
  }

  template <Text Settings::*table>
  void ReadCodes() {
    ReadCodes(settings_.*table);
  }

  void Ignore(View reason) {
    Text entry = Utf8ToText(kSettingsFileName);
    entry += u" ";
    entry += Decimal(number_);
    entry += u"行目を無視しました: ";
    entry += reason;
    entry += u" [";
    entry += line_;
    entry += u"]";
    log_lines_.push_back(std::move(entry));
  }

  // The index of the line's first comma, which must not stand before min_index.
  std::optional<size_t> Comma(size_t min_index) {
    const size_t comma = line_.find(u',');
    if (comma == View::npos) {
      Ignore(kNoComma);
      return std::nullopt;
    }
    if (comma < min_index) {
      Ignore(kCommaTooEarly);
      return std::nullopt;
    }
    return comma;
  }

  // A code given twice would put the second column over the first station's day: the second
  // line only holds its column's place, as a left-out line does.
  void ReadStation() {
    const auto comma = Comma(4);
    if (!comma) return;
    Text code(Mid(line_, *comma + 1, 4));
    if (code != kLeftOutStationCode) {
      const auto [earlier, first] =
          station_lines_.try_emplace(StationCodeKey(code), StationLine{number_, Text(line_)});
      if (!first) {
        log_lines_.push_back(
            Utf8ToText(kSettingsFileName) + u" " + Decimal(number_) + u"行目の局コード " + code +
            u" は " + Decimal(earlier->second.number) + u"行目 [" + earlier->second.line +
            u"] と同じなので、この行の局は取り込ま" + u"ず列だけ飛ばします [" + Text(line_) + u"]");
        ++settings_.station_lines_refused;
        code = kLeftOutStationCode;
      } else {
        // The code is stored as a number: a short one still names a station, but maybe not the one
        // meant (a digit lost from "0101").
        if (code.size() < 4) {
          log_lines_.push_back(Utf8ToText(kSettingsFileName) + u" " + Decimal(number_) +
                               u"行目の局コードが 4 文字ではありません (" + code +
                               u" として取り込みます) [" + Text(line_) + u"]");
        }
      }
    }
    settings_.stations.push_back({Text(Mid(line_, 4, *comma - 4)), std::move(code)});
  }

  // Codes are stored as decimal numbers, so "0999" and "999" are one code; a code that is no
  // number is one only with itself.
  static Text StationCodeKey(View code) {
    if (const std::optional<int64_t> number = ReadDecimal(code)) return u"#" + Decimal(*number);
    return u"$" + Text(code);
  }

  // The folder's text is put before the file's name as it stands.
  void ReadDatabaseDirectory() {
    settings_.database_directory = value_;
    if (value_.empty() || value_.back() == u'/' || value_.back() == u'\\') return;
    log_lines_.push_back(Utf8ToText(kSettingsFileName) + u" " + Decimal(number_) +
                         u"行目の mdb= のフォルダが区切り (/ か \\) で終わっていません: "
                         u"データベースは " +
                         Text(value_) + Utf8ToText(kGuideDatabaseName) + u" になります [" +
                         Text(line_) + u"]");
  }

  // An empty search text or key would match every row, and a replacement by it would never end.
  void ReadReplaceRule(std::vector<ReplaceRule>& rules) {
    const auto comma = Comma(4);
    if (!comma) return;
    const View search = Mid(line_, 4, *comma - 4);
    if (search.empty()) return Ignore(kEmptySearch);
    rules.push_back({Text(search), Text(Mid(line_, *comma + 1))});
  }

  void ReadPairMergeRule() {
    const auto comma = Comma(4);
    if (!comma) return;
    const View first = Mid(line_, 4, *comma - 4);
    const View second = Mid(line_, *comma + 1);
    if (first.empty() || second.empty()) return Ignore(kEmptyKey);
    settings_.cmb_rules.push_back({Text(first), Text(second)});
  }

  void ReadKeyMergeRule() {
    const auto comma = Comma(5);
    if (!comma) return;
    const View key = Mid(line_, 5, *comma - 5);
    if (key.empty()) return Ignore(kEmptyKey);
    settings_.CMB_rules.push_back({line_[3], Text(key), Text(Mid(line_, *comma + 1))});
  }

  bool ReadDigitAt(size_t index, int16_t& field) {
    if (index >= line_.size() || !IsAsciiDigit(line_[index])) {
      Ignore(kNotNumber);
      return false;
    }
    field = static_cast<int16_t>(line_[index] - u'0');
    return true;
  }

  void ReadDebugLevel() {
    View value = TrimBlanks(Mid(line_, 4));
    bool negative = false;
    if (!value.empty() && (value[0] == u'-' || value[0] == u'+')) {
      negative = value[0] == u'-';
      value.remove_prefix(1);
    }
    if (value.empty() || !std::all_of(value.begin(), value.end(), IsAsciiDigit)) {
      return Ignore(kNotNumber);
    }
    const auto magnitude = ReadDecimal(value, negative ? 32768 : 32767);
    if (!magnitude) return Ignore(kOutOfRange);
    settings_.debug_level = static_cast<int16_t>(negative ? -*magnitude : *magnitude);
  }

  // Six-character decimal codes every seven characters; the whole line is refused when one of
  // them is not a code-page-932 character, so the two tables are never half extended.
  void ReadCodes(Text& table) {
    Text characters;
    for (size_t start = 6; start < line_.size(); start += 7) {
      const auto code = ReadDecimal(TrimBlanks(Mid(line_, start, 6)), 65535);
      if (!code) return Ignore(kBadCode);
      std::string bytes;
      if (*code > 255) bytes.push_back(static_cast<char>(*code / 256));
      bytes.push_back(static_cast<char>(*code % 256));
      const Text character = charset_.SJisToText(bytes);
      if (character.size() != 1) return Ignore(kNotOneCharacter);
      // An unassigned code comes back as "?", which would then stand for every "?" of the page.
      if (character == u"?" && *code != '?') return Ignore(kNoSuchCharacter);
      characters += character;
    }
    table += characters;
  }

  void ReadSite() {
    const std::string value = TextToUtf8(Mid(line_, 5));
    const bool http = value.starts_with("http://") && value.size() > 7;
    const bool https = value.starts_with("https://") && value.size() > 8;
    if (!http && !https) return Ignore(kBadSite);
    // The address is one word of the browser's command line and of the log's lines.
    if (value.find_first_of(" \t\"") != std::string::npos) return Ignore(kBlankInSite);
    settings_.site = value;
  }

  void ReadXmltvPath() {
    const View path = Mid(line_, 6);
    if (path.empty()) return Ignore(kEmptyPath);
    settings_.xmltv_path = path;
  }

  void ReadTimeZone() {
    const View offset = Mid(line_, 3);
    if (!IsTimeZoneOffset(offset)) return Ignore(kBadTimeZone);
    settings_.time_zone = TextToUtf8(offset);
  }

  // A value that cannot be read leaves the default, not a count from an earlier line.
  void ReadRetries() {
    const auto count = ReadDecimal(TrimBlanks(value_), kMaxRetries);
    if (!count) {
      settings_.retries = kDefaultRetries;
      return Ignore(kBadRetries);
    }
    settings_.retries = static_cast<int>(*count);
  }

  const Charset& charset_;
  Settings& settings_;
  std::vector<Text>& log_lines_;
  View line_;
  View value_;  // the line after its kind's prefix
  int number_ = 0;
  // The station lines read so far whose code is imported, by StationCodeKey: a file of many
  // stations is read in time that grows with it, not with its square.
  struct StationLine {
    int number = 0;
    Text line;
  };
  std::map<Text, StationLine> station_lines_;
};

const Reader::LineKind Reader::kLineKinds[] = {
    {u"2", &Reader::ReadStation},
    {u"3", &Reader::ReadStation},
    {u"chg ", &Reader::ReadReplaceRule<&Settings::chg_rules>},
    {u"top ", &Reader::ReadReplaceRule<&Settings::top_rules>},
    {u"cmb ", &Reader::ReadPairMergeRule},
    {u"CMB", &Reader::ReadKeyMergeRule},
    {u"kick=", &Reader::SetText<&Settings::kick>},
    {u"kickw=", &Reader::SetText<&Settings::kickw>},
    {u"kicks=", &Reader::SetText<&Settings::kicks>},
    {u"kickl=", &Reader::SetText<&Settings::kickl>},
    {u"mdbment=", &Reader::SetText<&Settings::mdbment>},
    {u"titlx=", &Reader::ReadTitleFlags},
    {u"etime=", &Reader::ReadEndTimeMode},
    {u"titl=", &Reader::SetText<&Settings::title_suffix>},
    {u"deb=", &Reader::ReadDebugLevel},
    {u"mdb=", &Reader::ReadDatabaseDirectory},
    {u"numf=", &Reader::AppendText<&Settings::numf>},
    {u"numt=", &Reader::AppendText<&Settings::numt>},
    {u"numfx=", &Reader::ReadCodes<&Settings::numf>},
    {u"numtx=", &Reader::ReadCodes<&Settings::numt>},
    {u"site=", &Reader::ReadSite},
    {u"xmltv=", &Reader::ReadXmltvPath},
    {u"tz=", &Reader::ReadTimeZone},
    {u"retry=", &Reader::ReadRetries},
};

void Reader::ReadLine(View line, int number) {
  line_ = line;
  number_ = number;
  for (const LineKind& kind : kLineKinds) {
    if (line.starts_with(kind.prefix)) {
      value_ = Mid(line, kind.prefix.size());
      (this->*kind.read)();
      return;
    }
  }
  // Anything else (blank lines, comments, marx=, mark=, 延長=, 延色=) has no effect, but a
  // setting written with blanks round its "=" would be lost without a word.
  const size_t equals = line.find(u'=');
  if (equals == View::npos) return;
  Text written(TrimBlanks(line.substr(0, equals)));
  written += u'=';
  // Without blanks before it the line is no setting of ours at all.
  if (written.size() == equals + 1) return;
  for (const LineKind& kind : kLineKinds) {
    if (kind.prefix == written) {
      written += TrimBlanks(line.substr(equals + 1));
      return Ignore(u"「=」の前後に空白があります (" + written + u" と書きます)");
    }
  }
}

// Reads the whole file; on failure returns nullopt and a reason fit for the log.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& name, Text& reason) {
  std::FILE* file = OpenFile(name, "rb");
  if (!file) {
    const int error = errno;
    reason = error == ENOENT ? Text(u"ファイルがありません") : Utf8ToText(std::strerror(error));
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    reason = Utf8ToText(std::strerror(error));
    return std::nullopt;
  }
  return bytes;
}

// The file's lines as text, read in the form the file was written in.
std::vector<std::u16string> SettingsLines(std::string_view file_bytes, const Charset& charset,
                                          std::vector<std::u16string>& log_lines) {
  const Text file_name = Utf8ToText(kSettingsFileName);
  // A BOM says UTF-8 whatever follows; it is never a setting's first characters.
  const bool bom = file_bytes.starts_with(kUtf8Bom);
  if (bom) file_bytes.remove_prefix(kUtf8Bom.size());
  const bool utf8 = IsUtf8BeyondAscii(file_bytes) || (bom && WellFormedUtf8(file_bytes));
  if (utf8) {
    log_lines.push_back(file_name +
                        u" は UTF-8 で書かれているので、UTF-8 として読みます (本来は Shift_JIS)");
  }
  const bool at_lf = file_bytes.find('\r') == std::string_view::npos &&
                     file_bytes.find('\n') != std::string_view::npos;
  if (at_lf) {
    log_lines.push_back(file_name +
                        u" の行末が LF だけなので、LF で行を分けて読みます (本来は CR LF)");
  }
  std::vector<Text> lines;
  for (std::string_view bytes : SplitLines(file_bytes, at_lf)) {
    // Narrowed as the page's text is, so that the rules meet the page's characters.
    lines.push_back(utf8 ? charset.Utf8ToNarrowText(bytes) : charset.SJisToText(bytes));
  }
  return lines;
}

}  // namespace

std::u16string SettingsText(std::string_view file_bytes, const Charset& charset) {
  std::vector<Text> unused;
  Text text;
  for (const Text& line : SettingsLines(file_bytes, charset, unused)) {
    text += line;
    text += u"\r\n";
  }
  return text;
}

void ParseSettings(std::string_view file_bytes, const Charset& charset, Settings& settings,
                   std::vector<std::u16string>& log_lines) {
  Reader reader(charset, settings, log_lines);
  int number = 0;
  for (Text& line : SettingsLines(file_bytes, charset, log_lines)) {
    ++number;
    // A TAB cuts the line, unless it stands first: then the line is kept whole and fits no kind.
    const size_t tab = line.find(u'\t');
    if (tab != Text::npos && tab > 0) line.resize(tab);
    reader.ReadLine(line, number);
  }
  if (settings.numf.size() != settings.numt.size()) {
    log_lines.push_back(u"numf 関係エラー");
    log_lines.push_back(u"numf=" + settings.numf);
    log_lines.push_back(u"numt=" + settings.numt);
  }
}

void LoadSettings(AppState& state, Window& window, const Charset& charset) {
  Settings& settings = state.settings;
  Text reason;
  if (const auto bytes = ReadWholeFile(kSettingsFileName, reason)) {
    std::vector<Text> log_lines;
    ParseSettings(*bytes, charset, settings, log_lines);
    for (const Text& line : log_lines) Log(window, line);
  } else {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(kSettingsFileName, ec);
    Log(window, u"設定ファイル " + PathToText(path) + u" を読めません: " + reason +
                    u" (設定なしで続けます)");
  }

  if (settings.debug_level != 0) window.SetVisible(Control::mnu_deb, true);
  if (!ShowsEntryRows(settings)) window.SetVisible(Control::List2, false);
  window.Clear(Control::Combo1);
  for (View choice : kDayRangeChoices) window.AddItem(Control::Combo1, choice);
  window.SetListIndex(Control::Combo1, 0);
}

}  // namespace norvex
