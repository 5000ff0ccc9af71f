#include "grabber/grab.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#include "acquire/batch.h"
#include "acquire/guide_session.h"
#include "base/app_state.h"
#include "base/datetime.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "grabber/configure.h"
#include "grabber/day_split.h"
#include "grabber/log_screen.h"
#include "grabber/output_target.h"
#include "grabber/whole_text_charset.h"
#include "guidedb/guide_connection.h"
#include "guidedb/guide_database.h"
#include "guidedb/guide_schema.h"
#include "guidedb/xmltv_export.h"
#include "shell/settings_file.h"

namespace norvex::grabber {

namespace {

namespace fs = std::filesystem;

constexpr char16_t kConfigureHint[] = u"tv_grab_jp_norvex4 --configure で作ってください";

// The stations of which a day's programmes are stored.
constexpr char kStoredStationsSql[] =
    "SELECT DISTINCT station_code FROM event WHERE start_date = ?";
constexpr char kProbeSql[] =
    "INSERT INTO event (station_code, event_code, start_date, event_stime) VALUES (?, ?, ?, ?)";

std::u16string Shown(const fs::path& path) { return PathToText(path); }

// The settings file's bytes, or nullopt with the reason logged.
std::optional<std::string> ReadSettingsBytes(LogScreen& screen, const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    screen.Log(u"設定ファイル " + Shown(file) + u" がありません: " + kConfigureHint);
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  // On some systems a directory opens as a stream without an error, so it needs a test of its own.
  if (fs::is_directory(file, ec) || !in) {
    screen.Log(u"設定ファイル " + Shown(file) + u" を読めません");
    return std::nullopt;
  }
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    screen.Log(u"設定ファイル " + Shown(file) + u" を読めません");
    return std::nullopt;
  }
  return bytes;
}

// The grab's own files, which no --output may name.
std::vector<KeptFile> OwnFiles(const fs::path& config_file) {
  // The same GuideFolder that the grab works in, so that the refusals cover the files really in
  // use.
  const fs::path folder = GuideFolder(config_file);
  return {{folder / kGuideDatabaseName, u"番組表データベース"},
          {config_file, u"設定ファイル"},
          {folder / kLockFileName, u"番組表フォルダのロック"}};
}

// Whether the event table is keyed as this version keys it: two programmes that share an event
// code are both kept, a second one at a station's start is refused. Tried in a transaction that
// is undone (the connection rolls back when it goes uncommitted).
bool KeyedByStationAndStart(DatabaseConnection& db) {
  // The import writes no station with an empty code.
  const std::u16string station;
  const DateTime day{2000, 1, 1};
  const DateTime start{2000, 1, 1, 5, 0, 0};
  const DateTime next{2000, 1, 1, 5, 1, 0};
  db.Begin();
  const bool keyed =
      db.Execute(kProbeSql, {station, std::u16string(u"0"), day, start}) == ExecResult::kDone &&
      db.Execute(kProbeSql, {station, std::u16string(u"0"), day, next}) == ExecResult::kDone &&
      db.Execute(kProbeSql, {station, std::u16string(u"1"), day, next}) == ExecResult::kRefused;
  db.Rollback();
  return keyed;
}

// The bytes of file, or empty when it cannot be read.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  return in.bad() ? std::string() : bytes;
}

// Writes document to output (a file replaced whole, or a stream); false, with one line, when it
// could not be or must not be written.
bool WriteOutput(LogScreen& screen, const fs::path& output, const fs::path& config_file,
                 std::string_view document) {
  const std::u16string cannot = u"XMLTV ファイル " + Shown(output) + u" を書けません: ";
  const OutputTarget target = CheckOutput(output, OwnFiles(config_file));
  if (!target.refusal.empty()) {
    screen.Log(cannot + target.refusal);
    return false;
  }
  if (target.stream) {
    std::FILE* out = OpenFile(output, "wb");
    bool written =
        out != nullptr && std::fwrite(document.data(), 1, document.size(), out) == document.size();
    // Read before fclose, which may change errno; when it is 0, EIO gives the message a reason.
    const int error = errno;
    if (out != nullptr && std::fclose(out) != 0) written = false;
    if (!written) {
      screen.Log(cannot + Utf8ToText(std::strerror(error != 0 ? error : EIO)));
      return false;
    }
  } else if (const auto failure = ReplaceFileContents(output, document)) {
    screen.Log(cannot + Utf8ToText(failure->reason));
    return false;
  }
  return true;
}

// One grab's steps and what they share.
class GrabRun {
 public:
  GrabRun(const Options& options, const GrabContext& ctx, LogScreen& screen)
      : options_(options),
        ctx_(ctx),
        screen_(screen),
        charset_(ctx.charset),
        config_file_(AbsolutePathOf(options.config_file)),
        output_(options.output.empty() ? fs::path() : AbsolutePathOf(options.output)) {
    guide_.KeepProgrammesToTheirDays();
  }

  int Run() {
    screen_.Log(u"Load " + FormatGeneralDate(ctx_.clock.Now()));
    if (!ReadSettings()) return 1;
    // Refused before anything is downloaded: nothing of the grab could be handed over.
    if (!output_.empty()) {
      if (const std::u16string refusal = CheckOutput(output_, OwnFiles(config_file_)).refusal;
          !refusal.empty()) {
        screen_.Log(u"XMLTV ファイル " + Shown(output_) + u" を書けません: " + refusal);
        return 3;
      }
    }
    if (!OpenGuideFolder()) return 1;
    switch (ctx_.lock_folder()) {
      case FolderLock::kHeld:
        break;
      case FolderLock::kTaken:
        screen_.Log(u"この番組表フォルダ " + Shown(folder_) +
                    u" では別の tv_grab_jp_norvex4 が実行中のため終了します");
        return 4;
      case FolderLock::kUnavailable:
        // Nothing would keep a second grab out.
        screen_.Log(u"この番組表フォルダ " + Shown(folder_) +
                    u" をロックできないため終了します (norvex4.lock): " +
                    Utf8ToText(ctx_.lock_failure ? ctx_.lock_failure() : std::string()));
        return 4;
    }
    if (!OpenDatabase()) return 1;
    ImportDays();
    if (ctx_.end_requested()) {
      screen_.Log(u"終了の要求を受けたので XMLTV は書き出しません");
      return 1;
    }
    if (failed_) return 1;
    const bool handed_over = WriteDocument();
    if (failed_) return 1;
    return complete_ && handed_over ? 0 : 3;
  }

 private:
  bool ReadSettings() {
    const std::optional<std::string> bytes = ReadSettingsBytes(screen_, config_file_);
    if (!bytes) return false;
    std::vector<std::u16string> lines;
    // Read as the page's text is, so that the rules meet the page's characters.
    ParseSettings(*bytes, charset_, state_.settings, lines);
    for (const std::u16string& line : lines) screen_.Log(line);
    channels_ = ConfiguredChannels(state_.settings.stations);
    if (channels_.empty()) {
      screen_.Log(u"設定ファイル " + Shown(config_file_) + u" には取り込む局がありません: " +
                  kConfigureHint);
      return false;
    }
    return true;
  }

  // Makes the guide's folder when missing and works from it, where the batch keeps its download
  // file; the recorder's database (mdb=) is never touched.
  bool OpenGuideFolder() {
    folder_ = GuideFolder(config_file_);
    std::error_code ec;
    // The error code is not looked at: if the folder is still missing, current_path throws and the
    // catch below reports it.
    fs::create_directories(folder_, ec);
    try {
      fs::current_path(folder_);
    } catch (const std::exception& failure) {
      screen_.Log(u"番組表フォルダ " + Shown(folder_) + u" を使えません: " +
                  Utf8ToText(failure.what()));
      return false;
    }
    Settings& settings = state_.settings;
    settings.database_directory = PathToText(folder_) + u"/";
    settings.database_password.clear();
    // The grabber writes its own XMLTV; an xmltv= line serves norvex4.
    settings.xmltv_path.clear();
    return true;
  }

  // The guide database, made when missing and checked before any download.
  bool OpenDatabase() {
    if (!MakeDatabase()) return false;
    switch (CheckDatabase()) {
      case GuideCheck::kUsable:
        return true;
      case GuideCheck::kUnusable:
        return false;
      case GuideCheck::kEarlierKey:
        return MakeAnew();
    }
    return false;
  }

  // Made once the folder is this grab's, so that two first grabs cannot both make it. A
  // zero-byte file there holds no guide, so remaking it loses nothing; anything else, a link
  // too, is the user's to judge and is left to CheckDatabase.
  bool MakeDatabase() {
    const fs::path database = folder_ / kGuideDatabaseName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(database, ec);
    const bool zero_bytes = fs::is_regular_file(status) && fs::file_size(database, ec) == 0 && !ec;
    if (fs::exists(status) && !zero_bytes) return true;
    if (zero_bytes && !fs::remove(database, ec)) {
      screen_.Log(u"番組表データベース " + Shown(database) +
                  u" は空 (0 バイト) ですが、消せません: " + Utf8ToText(ec.message()));
      return false;
    }
    return Create(database,
                  zero_bytes ? u" は空 (0 バイト) だったので作り直しました" : u" を作りました");
  }

  // Makes the guide database; made is the end of the line that says so.
  bool Create(const fs::path& database, std::u16string_view made) {
    try {
      ctx_.create_database(database, guidedb::GrabberGuideSchemaSql());
    } catch (const std::exception& failure) {
      screen_.Log(u"番組表データベース " + Shown(database) + u" を作れません: " +
                  Utf8ToText(failure.what()));
      return false;
    }
    screen_.Log(u"番組表データベース " + Shown(database) + std::u16string(made));
    return true;
  }

  // A guide of an earlier version keys its programmes by the recorder's event code, and keeps
  // one of two that start within one two-minute slot. It is made anew: every grab fetches its
  // days again, so what goes is only what a failed day would have been served from. A link
  // leads to a file that may be the user's, and is left to them.
  bool MakeAnew() {
    const fs::path database = folder_ / kGuideDatabaseName;
    const std::u16string why =
        u" は前の版の作りなので (同じ 2 分の間に始まる番組を一つしか持てません)";
    const std::u16string earlier = u"番組表データベース " + Shown(database) + why;
    std::error_code ec;
    if (fs::is_symlink(database, ec)) {
      screen_.Log(earlier + u"、使えません (" + Shown(database) +
                  u" を消せば、次の取り込みで作り直します)");
      return false;
    }
    if (!fs::remove(database, ec)) {
      screen_.Log(earlier + u"、作り直そうとしましたが消せません: " + Utf8ToText(ec.message()));
      return false;
    }
    return Create(database,
                  why + u"、作り直しました: 前に取り込んだ番組は受信し直すまでありません");
  }

  enum class GuideCheck { kUsable, kUnusable, kEarlierKey };

  // Reads the two tables once, as norvex4 does at start, so that a file that is no guide
  // database stops the grab before the first download rather than after the last, and tries
  // the programmes' key. The file is never replaced here: it may be something the user put
  // there.
  GuideCheck CheckDatabase() {
    const fs::path database = folder_ / kGuideDatabaseName;
    if (const std::string missing = ctx_.database.Unavailable(); !missing.empty()) {
      screen_.Log(u"番組表データベースを使えません: " + Utf8ToText(missing));
      return GuideCheck::kUnusable;
    }
    try {
      std::unique_ptr<DatabaseConnection> db = ctx_.database.Open(database, "");
      db->SetLockWaitNotice([this] { screen_.Log(kLockWaitLine); });
      ReadGuideTables(*db);
      return KeyedByStationAndStart(*db) ? GuideCheck::kUsable : GuideCheck::kEarlierKey;
    } catch (const std::exception& failure) {
      // The guide in it is the site's, fetched again by every grab: a new file loses nothing
      // that a grab hands over.
      screen_.Log(u"番組表データベースを使えません: " + Utf8ToText(failure.what()) + u" (" +
                  Shown(database) + u" を消せば、次の取り込みで作り直します)");
      return GuideCheck::kUnusable;
    }
  }

  void ImportDays() {
    const DateTime today = GuideNow(ctx_.clock, state_.settings.time_zone);
    const DayPick pick = PickDays(options_.offset, options_.days);
    no_site_day_ = pick.empty();
    if (!pick.empty() && pick.left_out > 0) {
      screen_.Log(u"サイトにあるのは今日から " + Decimal(kLastSiteDay) +
                  u" 日後までなので、その先の " + Decimal(pick.left_out) + u" 日は取りません");
    }
    complete_ = true;
    // One batch a day, all within the one run's bound.
    const BatchServices services{screen_,    guide_,       ctx_.downloader, ctx_.database, charset_,
                                 ctx_.clock, ctx_.desktop, nullptr,         &run_bound_};
    for (int day = pick.first; day <= pick.last; ++day) {
      if (ctx_.end_requested()) return;
      try {
        RunBatch(state_, services, DayRange{day, day});
      } catch (const std::exception& failure) {
        screen_.Log(BatchSummaryLine(state_.summary));
        screen_.Log(u"エラーのため終了します: " + Utf8ToText(failure.what()));
        failed_ = true;
        return;
      }
      const BatchSummary& summary = state_.summary;
      screen_.Log(BatchSummaryLine(summary));
      const bool arrived = summary.days_arrived == 1 && summary.days_not_utf8 == 0 &&
                           summary.days_of_another_date == 0;
      const XmltvStartSpan span = BroadcastDay(today, day);
      asked_.push_back(span);
      if (arrived) {
        starts_.push_back(span);
      } else {
        missed_.push_back({AddDays(DateTime{today.year, today.month, today.day}, day), span});
      }
      if (!summary.Complete()) complete_ = false;
    }
  }

  // Each day that did not arrive is served from what the guide holds of it, when it holds
  // programmes of the stations taken, with one line.
  void ServeStoredDays(DatabaseConnection& db) {
    for (const MissedDay& missed : missed_) {
      int stations = 0;
      for (const DbRow& row : db.Query(kStoredStationsSql, {missed.date})) {
        const auto* code = std::get_if<std::u16string>(&row[0]);
        if (code != nullptr &&
            std::any_of(channels_.begin(), channels_.end(),
                        [&](const XmltvChannel& c) { return c.code == *code; })) {
          ++stations;
        }
      }
      if (stations == 0) continue;
      starts_.push_back(missed.span);
      screen_.Log(FormatDate(missed.date) + u" の番組表は受信できなかったので、前に取り込んだ " +
                  Decimal(stations) + u" 局の番組を書き出します");
    }
  }

  // The asked days that the output file has programmes of and document has not, as a reason
  // for the log; empty when the document has them all.
  std::u16string DaysLost(std::string_view document) const {
    const std::string earlier = ReadBytes(ReplacedFile(output_));
    const std::string_view time_zone = state_.settings.time_zone;
    const std::vector<bool> held = DaysWithProgrammes(earlier, asked_, time_zone);
    if (std::none_of(held.begin(), held.end(), [](bool h) { return h; })) return {};
    const std::vector<bool> holds = DaysWithProgrammes(document, asked_, time_zone);
    std::u16string days;
    for (size_t d = 0; d < asked_.size(); ++d) {
      if (!held[d] || holds[d]) continue;
      if (!days.empty()) days += u", ";
      days += FormatDate(FromSerialSeconds(asked_[d].from));
    }
    if (days.empty()) return {};
    return u"前のファイルにある " + days + u" の番組が今回はありません";
  }

  // Why the document holds no programme, or empty text.
  std::u16string NothingToWrite(const XmltvCounts& counts) const {
    if (no_site_day_) {
      std::u16string asked = u"--offset " + Decimal(options_.offset);
      if (options_.days) asked += u" --days " + Decimal(*options_.days);
      return u"サイトにあるのは今日から " + Decimal(kLastSiteDay) +
             u" 日後までなので、求められた日 (" + asked + u") はどれもありません";
    }
    if (starts_.empty()) return u"求められた日はどれも受信できませんでした";
    if (counts.programmes == 0) return u"受信した日に取り込む局の番組がありません";
    return {};
  }

  // The programmes of the days that arrived, and of those that did not as the guide holds them,
  // to --output or standard output. False when there were none or they could not be written. An
  // output file, which may hold an earlier grab's days, is replaced neither by a document
  // without programmes nor by one without an asked day that it has; a stream still gets it, so
  // that what reads there finds a document (and a reader waiting on a named pipe is let go).
  bool WriteDocument() {
    std::string document;
    std::vector<std::u16string> lines;
    XmltvCounts counts;
    try {
      std::unique_ptr<DatabaseConnection> db = ctx_.database.Open(folder_ / kGuideDatabaseName, "");
      ServeStoredDays(*db);
      document = XmltvDocument(*db, channels_, state_.settings.time_zone, lines, &counts, &starts_);
    } catch (const std::exception& failure) {
      for (const std::u16string& line : lines) screen_.Log(line);
      screen_.Log(u"エラーのため終了します: " + Utf8ToText(failure.what()));
      failed_ = true;
      return false;
    }
    for (const std::u16string& line : lines) screen_.Log(line);
    const std::u16string count =
        u" (" + Decimal(counts.channels) + u"局 " + Decimal(counts.programmes) + u"番組)";
    const std::u16string nothing = NothingToWrite(counts);
    const bool to_file = !output_.empty() && !CheckOutput(output_, OwnFiles(config_file_)).stream;
    if (!nothing.empty() && to_file) {
      screen_.Log(nothing + u": XMLTV ファイル " + Shown(output_) + u" は前のままにします");
      return false;
    }
    if (const std::u16string lost = to_file ? DaysLost(document) : u""; !lost.empty()) {
      screen_.Log(u"XMLTV ファイル " + Shown(output_) + u" は前のままにします: " + lost);
      return false;
    }
    if (!nothing.empty()) screen_.Log(nothing);
    if (output_.empty()) {
      if (!ctx_.write_output(document)) {
        screen_.Log(u"XMLTV を標準出力に書けません");
        return false;
      }
      screen_.Log(u"XMLTV を標準出力に書き出しました" + count);
      return nothing.empty();
    }
    if (!WriteOutput(screen_, output_, config_file_, document)) return false;
    screen_.Log(u"XMLTV ファイル " + Shown(output_) + u" に書き出しました" + count);
    return nothing.empty();
  }

  // A day that did not arrive: its date, and its programmes' starts.
  struct MissedDay {
    DateTime date;
    XmltvStartSpan span;
  };

  const Options& options_;
  const GrabContext& ctx_;
  LogScreen& screen_;
  // Keeps the page's text whole: only the recorder's database needs code page 932.
  const WholeTextCharset charset_;
  const fs::path config_file_;
  const fs::path output_;
  fs::path folder_;
  AppState state_;
  GuideSession guide_;
  std::vector<XmltvChannel> channels_;
  std::vector<XmltvStartSpan> starts_;  // the days the document gives
  std::vector<XmltvStartSpan> asked_;   // every asked day the site has
  std::vector<MissedDay> missed_;
  RunTimeBound run_bound_;
  bool complete_ = false;
  bool failed_ = false;
  bool no_site_day_ = false;  // none of the asked days is on the site
};

}  // namespace

// Appends to the stem instead of replacing an extension, so "tv.v2.conf" gives "tv.v2.guide" and
// not "tv.guide". Files that differ only in their last extension, such as "a.conf" and "a.ini",
// share one folder.
fs::path GuideFolder(const fs::path& config_file) {
  fs::path folder = config_file.parent_path();
  return folder / fs::path(config_file.stem()).concat(".guide");
}

int Grab(const Options& options, const GrabContext& ctx) {
  LogScreen screen(ctx.write_log, options.quiet, ctx.end_requested);
  const int status = GrabRun(options, ctx, screen).Run();
  // Without --quiet nothing was kept back, and this call writes nothing.
  if (status != 0) screen.WriteKeptLines();
  return status;
}

int ListChannels(const Options& options, const GrabContext& ctx) {
  LogScreen screen(ctx.write_log, options.quiet, ctx.end_requested);
  const fs::path config_file = AbsolutePathOf(options.config_file);
  std::u16string reason;
  const std::optional<std::u16string> text = ReadConfigText(ctx.charset, config_file, reason);
  if (!text) {
    screen.Log(u"設定ファイル " + Shown(config_file) + u" を読めません: " + reason);
    screen.WriteKeptLines();
    return 1;
  }
  const std::string site = SiteOf(ctx.charset, *text);
  std::random_device random;
  const fs::path page_file =
      fs::temp_directory_path() / ("tv_grab_jp_norvex4." + std::to_string(random()) + ".page.tmp");
  const ConfigureContext configure{ctx.downloader, ctx.charset, ctx.clock,
                                   [] { return std::optional<std::string>(); }, ctx.write_log};
  const SiteStations found = DownloadStations(configure, site, page_file);
  if (!found.reason.empty()) {
    screen.Log(Utf8ToText(site) + u": " + found.reason);
    screen.WriteKeptLines();
    return 1;
  }
  const std::string document =
      ChannelsDocument(found.stations, AssignCodes(found.stations, KnownCodes(*text)));
  if (options.output.empty()) {
    if (ctx.write_output(document)) return 0;
    screen.Log(u"XMLTV を標準出力に書けません");
  } else if (WriteOutput(screen, AbsolutePathOf(options.output), config_file, document)) {
    return 0;
  }
  screen.WriteKeptLines();
  return 3;
}

}  // namespace norvex::grabber
