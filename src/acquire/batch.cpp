#include "acquire/batch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "acquire/browser_fetch.h"
#include "acquire/download_words.h"
#include "base/path_text.h"
#include "base/text.h"
#include "entries/entry_list.h"
#include "entries/entry_row.h"
#include "guidedb/guide_database.h"
#include "guidedb/store_station.h"
#include "parse/column_parser.h"
#include "parse/page_dates.h"
#include "parse/page_encoding.h"
#include "parse/page_search.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kReplacementFile[] = "stp1_ok.tmp";

// A broadcast day runs from 05:00 to 05:00 of the next date.
constexpr int kBroadcastDayStartHour = 5;

// The date of t, at midnight.
DateTime DayOf(const DateTime& t) { return DateTime{t.year, t.month, t.day}; }

// A top page that stands in for a failed chart page is shown by the first "strong" element that
// begins in this stretch of it.
constexpr int32_t kTopMarkerFrom = 17000;
constexpr int32_t kTopMarkerTo = 20000;
// The excerpt shown starts 40 bytes before the end of the match (34 before the "strong") and
// is 100 bytes long.
constexpr int32_t kTopExcerptBack = 40;
constexpr int32_t kTopExcerptLength = 100;

// The waits before the retries of a day's download; every retry after the last one listed waits
// as long as it.
constexpr seconds kBackOff[] = {seconds(2), seconds(8), seconds(30)};
// A site's Retry-After is honoured up to this; a longer one is waited this long.
constexpr seconds kRetryAfterCap{60};
// The waits for one day's page together never exceed this.
constexpr seconds kDayWaitLimit{120};
// A wait is slept in slices with a yield after each, so that a stop, a cancel or a close ends it
// within one slice.
constexpr milliseconds kWaitSlice{200};

std::u16string FileName(const fs::path& file) { return PathToText(file); }

// Reads the whole file into the page buffer and sets ProgressBar1's maximum to its length. A
// file that cannot be had leaves the page empty, so no station finds a column and nothing in
// the database is touched; the reason goes to the log.
void LoadPage(AppState& state, ScreenPort& screen, const fs::path& file) {
  state.page.clear();
  std::u16string reason;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    reason = u"ファイルがありません";
  } else {
    std::ifstream in(file, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (length < 0) {
      reason = u"読み込めません";
    } else if (length > std::numeric_limits<int32_t>::max()) {
      // Page positions are 32-bit.
      reason = u"大きすぎます";
    } else if (length == 0) {
      reason = u"空です";
    } else {
      state.page.resize(static_cast<size_t>(length));
      in.seekg(0, std::ios::beg);
      in.read(reinterpret_cast<char*>(state.page.data()), length);
      if (!in) {
        state.page.clear();
        reason = u"読み込めません";
      }
    }
  }
  if (!reason.empty()) screen.Log(u"ページファイル " + FileName(file) + u" : " + reason);
  screen.SetPageProgressMax(static_cast<int>(state.page.size()));
}

std::u16string SizeLine(const DateTime& target_date, std::u16string_view label, size_t n) {
  return FormatDate(target_date) + std::u16string(label) + u" " +
         DecimalWithSeparators(static_cast<int64_t>(n)) + u"Bytes";
}

// One batch's steps and what they share.
class BatchRun {
 public:
  BatchRun(AppState& state, const BatchServices& services, EntryList& entries)
      : state_(state),
        services_(services),
        screen_(services.screen),
        guide_(services.guide),
        settings_(state.settings),
        batch_(state.batch),
        summary_(state.summary),
        entries_(entries),
        shown_view_(entries.view()),
        bound_(services.run_bound != nullptr ? *services.run_bound : own_bound_) {
    // At debug level 4 the rows are shown as they come and go.
    if (!shown_view_ && ShowsEntryRows(settings_)) entries_.SetView(services.entry_rows);
    guide_.Begin(services.database, GuideDatabasePath(settings_), settings_.database_password,
                 screen_, summary_);
  }
  ~BatchRun() {
    guide_.End();
    entries_.SetView(shown_view_);
  }
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Sets up the overall progress and the batch's dates; false when there are no days to import.
  bool Start(const std::optional<DayRange>& days) {
    stations_ = static_cast<int>(settings_.stations.size());
    summary_ = BatchSummary{};
    summary_.stations = static_cast<int>(std::count_if(
                            settings_.stations.begin(), settings_.stations.end(),
                            [](const Station& s) { return s.code != kLeftOutStationCode; })) +
                        settings_.station_lines_refused;
    progress_max_ = stations_ * (settings_.day_count + 1);
    screen_.StartOverallProgress(progress_max_);

    if (bound_.deadline == 0)
      bound_.deadline = services_.clock.UnixSeconds() + kRunTimeLimitSeconds;
    const DateTime start = GuideNow(services_.clock, settings_.time_zone);
    batch_.today = DayOf(start);
    batch_.purge_cutoff = DayOf(AddDays(start, -2));
    // A station never reached keeps what it had until the batch reaches it.
    state_.carried_ends.resize(static_cast<size_t>(stations_));

    if (!days) return false;
    summary_.days_asked = days->count();
    // A run that only reads the database stops at once when it cannot be read.
    if (guide_.dry_run()) guide_.Connect();
    return true;
  }

  // Downloads the chart page of the day into the download file. On a failure the user may end
  // the batch, and the top page is fetched in its place. Returns the chart page's status (not 0
  // when the top page stands in for it), or nullopt when the batch ends.
  std::optional<int32_t> FetchDay(int day) {
    screen_.ShowStatusNow(u"受信中");

    const DateTime target = AddDays(GuideNow(services_.clock, settings_.time_zone), day);
    batch_.target_date = DayOf(target);
    batch_.broadcast_day_start = batch_.target_date;
    batch_.broadcast_day_start.hour = kBroadcastDayStartHour;
    screen_.Log(u"+++++");

    const std::string address = ChartPageAddress(settings_.site, target);
    const std::optional<int32_t> downloaded = DownloadChartPage(address);
    if (!downloaded) return std::nullopt;
    int32_t status = *downloaded;
    screen_.Log(Utf8ToText(address));
    NoteTooLarge(status);
    NoteFailure(status);
    if (status == kDownloadStopped) return Stopped();
    if ((settings_.debug_level & 8) != 0) status = -1;

    const bool by_browser = FetchedByBrowser(address, status);
    if (status != 0 && !FetchTopPage(status)) return std::nullopt;
    if (!by_browser) screen_.Yield();
    return status;
  }

  // Loads the downloaded page. After a failed chart download it is the top page: its excerpt is
  // shown, and at a debug level above 0 a replacement file is loaded in its place. False when
  // the batch ends.
  bool LoadDayPage(int32_t status) {
    LoadPage(state_, screen_, download_file_);
    screen_.Log(SizeLine(batch_.target_date, u" D/L Size =", state_.page.size()));
    if (status == 0 && !state_.page.empty()) ++summary_.days_arrived;
    // A dry run leaves no download behind, but never takes the user's replacement page.
    if (settings_.debug_level == 0 ||
        (guide_.dry_run() && download_file_ == fs::path(kDownloadFile))) {
      std::error_code ec;
      fs::remove(download_file_, ec);
    }
    if (status == 0) return true;

    const PageContext top = Page();
    const int32_t marker = FindBytes(top, kTopMarkerFrom, kTopMarkerTo, "strong");
    if (marker == 0) return false;
    const std::u16string excerpt = DecodeText(top, marker - kTopExcerptBack, kTopExcerptLength, 1);
    screen_.Tell(u"TOP PAGE\r" + Hex32(marker) + u"]" + excerpt);
    if (settings_.debug_level > 0) {
      download_file_ = kReplacementFile;
      LoadPage(state_, screen_, download_file_);
      screen_.Log(SizeLine(batch_.target_date, u" new D/L Size =", state_.page.size()));
    }
    return true;
  }

  // Parses and stores every station of the list from the loaded page. False once the batch has
  // been cancelled. The stations parsed are written when the day's loop ends, however it ends.
  bool ImportStations(int day, bool first_day) {
    if (RefuseWrongCode() || RefuseWrongDay()) return true;
    bool went_on = false;
    try {
      went_on = ParseStations(day, first_day);
    } catch (...) {
      // A failure that ends the run keeps the stations parsed before it.
      try {
        guide_.WritePending();
      } catch (const std::exception&) {
        // The first failure is the one that ends the run.
      }
      throw;
    }
    guide_.WritePending();
    return went_on;
  }

 private:
  // Downloads the day's chart page; a transient failure is asked again after a back-off while
  // the retries and the day's wait allow, with a log line for each. Returns the last status, or
  // nullopt when the batch was ended during a wait.
  std::optional<int32_t> DownloadChartPage(const std::string& address) {
    seconds waited{0};
    for (int retry = 0;; ++retry) {
      if (retry == 0 && Left() <= seconds(0)) {
        screen_.Log(u"取り込み全体の時間の上限 (" + Decimal(kRunTimeLimitSeconds / 60) +
                    u" 分) を過ぎたので、" + FormatDate(batch_.target_date) +
                    u" から先の日は受信しません");
        return std::nullopt;
      }
      if (retry > 0) screen_.ShowStatusNow(u"受信中");
      const int32_t status = services_.downloader.Download(address, download_file_);
      // A stop or a cancel ends the day at once; a body past the size limit would come as large
      // again.
      if (status == 0 || status == kDownloadStopped || status == kDownloadTooLarge ||
          retry >= settings_.retries) {
        return status;
      }
      const DownloadFailure failure = services_.downloader.LastFailure();
      if (!failure.transient) return status;
      const seconds wait = std::min({BackOff(retry, failure), kDayWaitLimit - waited, Left()});
      if (wait <= seconds(0)) return status;
      waited += wait;
      ++summary_.download_retries;
      if (!bound_.told) {
        screen_.Log(u"再試行は取り込み全体で " + Decimal(kRunTimeLimitSeconds / 60) +
                    u" 分までです (残り " + Decimal(static_cast<int>(Left().count() / 60)) +
                    u" 分)");
        bound_.told = true;
      }
      std::u16string reason = Utf8ToText(failure.reason);
      if (!reason.empty()) reason += u", ";
      screen_.Log(FormatDate(batch_.target_date) + u" の受信に失敗しました (" + reason +
                  u"Return " + Hex32(status) + u"): " + Decimal(static_cast<int>(wait.count())) +
                  u" 秒後にもう一度受信します (" + Decimal(retry + 1) + u"/" +
                  Decimal(settings_.retries) + u")");
      if (!WaitBeforeRetry(wait)) return std::nullopt;
    }
  }

  // What is left of the run's time.
  seconds Left() const { return seconds(bound_.deadline - services_.clock.UnixSeconds()); }

  static seconds BackOff(int retry, const DownloadFailure& failure) {
    if (failure.retry_after && *failure.retry_after > seconds(0)) {
      return std::min(*failure.retry_after, kRetryAfterCap);
    }
    constexpr int kListed = static_cast<int>(std::size(kBackOff));
    return kBackOff[std::min(retry, kListed - 1)];
  }

  // Waits before a retry, yielding all along; false when the batch was ended meanwhile.
  bool WaitBeforeRetry(seconds wait) {
    screen_.ShowStatusNow(u"待機中");
    for (milliseconds left = wait; left > milliseconds(0);) {
      const milliseconds slice = std::min(left, kWaitSlice);
      services_.clock.Sleep(slice);
      left -= slice;
      screen_.Yield();
      if (!screen_.BatchRunning()) return false;
    }
    return true;
  }

  // Parses every station's column and prepares its rows; false once the batch has been
  // cancelled.
  bool ParseStations(int day, bool first_day) {
    const PageContext page = Page();
    int32_t position = 0;
    for (int s = 0; s < stations_; ++s) {
      const Station& station = settings_.stations[static_cast<size_t>(s)];
      std::optional<DateTime>& carried_end = state_.carried_ends[static_cast<size_t>(s)];
      screen_.ShowStatus(u"解析中");
      if (first_day) carried_end.reset();
      batch_.previous_end = carried_end;
      batch_.cell_id_prefix = u"cell-";
      // A station whose column is not found gets nothing; the next one goes on from the last
      // column found, so it cannot take a column that was already stored.
      const int32_t column_from = position;
      const int32_t column_end = ParseStationColumn(page, batch_, position, station.name, entries_);
      if (column_end != 0) position = column_end + 1;
      // The parser's lines of a missing column do not say whose it was.
      if (column_end == 0 && screen_.BatchRunning()) {
        screen_.Log(u"局 " + station.name + u" (" + station.code +
                    u") の列がページに見つかりません");
      }

      // The rows are read and logged now; they are written with the day's other stations, so
      // that the database is locked only while rows are written, never across a yield. A
      // left-out station's column only keeps the columns after it in their places.
      const bool another_day = station.code != kLeftOutStationCode && column_end != 0 &&
                               screen_.BatchRunning() &&
                               RefuseColumnOfAnotherDay(station, column_from, column_end);
      if (another_day) {
        // Its last end is not the end of this station's day before the next.
        entries_.Clear();
        carried_end.reset();
      } else if (station.code != kLeftOutStationCode) {
        StoreContext store{screen_, services_.database,       services_.charset, settings_,
                           batch_,  state_.conversion_counter};
        StoreResult stored;
        if (std::optional<StationDay> ready =
                PrepareStation(store, entries_, station.code, station.name, stored)) {
          screen_.ShowStoring(false);
          ready->column_found = column_end != 0;
          guide_.Add(std::move(*ready));
        } else {
          guide_.CountNotWritten(stored, column_end != 0);
        }
      }

      // An end that reads as no date (a damaged stamp) carries nothing.
      if (!entries_.empty()) carried_end = ParseDateText(SplitEntryRow(entries_.back()).end);
      entries_.Clear();

      // The bar counts the steps done, as the text does, so that it is full after the last one;
      // a typed digit 8 or 9 runs past the full batch's maximum, and the bar stops there.
      const int value = stations_ * day + s;
      screen_.ShowOverallProgress(std::min(value + 1, progress_max_),
                                  Decimal(value + 1) + u"/" + Decimal(progress_max_));
      if (!screen_.BatchRunning()) return false;
    }
    return true;
  }

  // A body past the size limit fails its download like any other; the log says why.
  void NoteTooLarge(int32_t status) {
    if (status != kDownloadTooLarge) return;
    screen_.Log(u"ページが上限の " + Decimal(static_cast<int>(kDownloadSizeLimit / (1024 * 1024))) +
                u" MB を超えたので受信を打ち切りました");
  }

  // A failed download's reason in words; its code stays in the message that follows. A stop or
  // a body past the size limit has its own line.
  void NoteFailure(int32_t status) {
    if (status == 0 || status == kDownloadStopped || status == kDownloadTooLarge) return;
    screen_.Log(u"受信に失敗した理由: " +
                DownloadFailureWords(services_.downloader.LastFailure(), status));
  }

  // The request to end came during a transfer; the yield hands it to the window.
  std::nullopt_t Stopped() {
    screen_.Yield();
    return std::nullopt;
  }

  // A page that is mostly not UTF-8 would put "?" titles over every station's day: the day is
  // refused with a log line, and its rows stay as they are.
  bool RefuseWrongCode() {
    const Utf8Census census = CountUtf8(state_.page);
    if (!MostlyNotUtf8(census)) return false;
    ++summary_.days_not_utf8;
    screen_.Log(FormatDate(batch_.target_date) + u" のページは UTF-8 ではないので取り込みません (" +
                DecimalWithSeparators(census.broken) + u"/" +
                DecimalWithSeparators(census.sequences) + u" 文字が不正)");
    return true;
  }

  // A stale cache or proxy may serve another day's page for this one, and a site may answer a
  // day it no longer has with its current page: their programmes would go in under this day's
  // date, in place of the day's rows. A page whose every column is of another day is refused
  // with one line, and the day's rows stay as they are.
  bool RefuseWrongDay() {
    const PageDays census = CountPageDays(state_.page, FormatDate(batch_.target_date));
    if (!census.AllOfAnotherDay()) return false;
    ++summary_.days_of_another_date;
    screen_.Log(FormatDate(batch_.target_date) + u" のページは " + census.seems_for +
                u" の番組表なので取り込みません (" + Decimal(census.of_another_day) + u"/" +
                Decimal(census.columns) + u" 局の列が別の日のもの)");
    return true;
  }

  // A column of another day among the day's columns: the station's day keeps its rows.
  bool RefuseColumnOfAnotherDay(const Station& station, int32_t from, int32_t column_end) {
    const ColumnDays census =
        CountColumnDays(state_.page, static_cast<size_t>(from), static_cast<size_t>(column_end),
                        FormatDate(batch_.target_date));
    if (!OfAnotherDay(census)) return false;
    ++summary_.station_days_of_another_date;
    screen_.Log(u"局 " + station.code + u" " + station.name + u" の " +
                FormatDate(batch_.target_date) + u" の列は " + census.seems_for +
                u" の番組表なので、前の番組のままにします (この日の放送 " +
                DecimalWithSeparators(census.minutes_in_day) + u" 分、ほかの日 " +
                DecimalWithSeparators(census.minutes_outside) + u" 分)");
    return true;
  }

  // With kick= set, a failed direct download is fetched by driving the browser, which sets status
  // to its result; returns whether it ran. Without a desktop to drive (no display) the failure
  // goes the direct download's way, said once per batch.
  bool FetchedByBrowser(const std::string& address, int32_t& status) {
    if (status == 0 || settings_.kick.empty()) return false;
    if (services_.desktop == nullptr) {
      if (!no_desktop_noted_) {
        screen_.Log(u"ブラウザでの取得 (kick=) には画面が要ります: 画面がないため使いません");
        no_desktop_noted_ = true;
      }
      return false;
    }
    const BrowserContext browser{screen_, *services_.desktop, services_.charset, state_};
    status = FetchWithBrowser(browser, address, download_file_);
    return true;
  }

  PageContext Page() {
    return PageContext{state_.page, screen_, services_.charset, settings_,
                       state_.conversion_counter};
  }

  // Asks whether to end the batch after the chart page's failure; if not, downloads the top page
  // into the download file. False when the batch ends.
  bool FetchTopPage(int32_t status) {
    if (screen_.AskYes(u"MY番組表 受信に失敗しました\rReturn " + Hex32(status) +
                       u"\r終了しますか？")) {
      return false;
    }
    const std::string top_address = settings_.site + "/";
    const int32_t top_status = services_.downloader.Download(top_address, download_file_);
    screen_.Log(Utf8ToText(top_address));
    NoteTooLarge(top_status);
    NoteFailure(top_status);
    if (top_status == kDownloadStopped) {
      Stopped();
      return false;
    }
    if (top_status != 0) {
      screen_.Tell(u"TOP画面　受信に失敗しました\rReturn " + Hex32(top_status) + u"終了します");
      return false;
    }
    return true;
  }

  AppState& state_;
  const BatchServices& services_;
  ScreenPort& screen_;
  GuideSession& guide_;
  Settings& settings_;
  BatchFields& batch_;
  BatchSummary& summary_;
  EntryList& entries_;
  EntryListView* const shown_view_;
  RunTimeBound own_bound_;
  RunTimeBound& bound_;
  fs::path download_file_ = kDownloadFile;
  bool no_desktop_noted_ = false;
  int stations_ = 0;
  int progress_max_ = 0;
};

}  // namespace

std::string ChartPageAddress(const std::string& site, const DateTime& target_date) {
  return site + "/m/chart.action?id=-1&head=" + FormatCompactDate(target_date) + "0500" +
         "&span=30&chartWidth=950&cellHeight=3&sticky=true" +
         "&descriptive=true&iepgType=1&buttonType=0";
}

namespace {

// Said only when there were retries, so that a run without them logs what it always has.
std::u16string RetriesPart(const BatchSummary& summary) {
  if (summary.download_retries == 0) return {};
  return u" / 再試行 " + Decimal(summary.download_retries) + u" 回";
}

}  // namespace

std::u16string BatchSummaryLine(const BatchSummary& summary) {
  std::u16string line =
      u"一括取り込みの結果: 対象日 " + Decimal(summary.days_asked) + u" 日 受信 " +
      Decimal(summary.days_arrived) + u" 日 UTF-8 でない " + Decimal(summary.days_not_utf8) +
      u" 日 / 局日 登録 " + Decimal(summary.station_days_stored) + u" 列なし " +
      Decimal(summary.station_days_without_column) + u" 番組なし " +
      Decimal(summary.station_days_without_rows) + u" / 番組 登録 " +
      Decimal(summary.programmes_stored) + u" 件 除外 " + Decimal(summary.rows_left_out) + u" 件";
  // Said only when they happened, so that the line of an ordinary run stays as it was.
  if (summary.days_of_another_date > 0) {
    line += u" / 別の日のページ " + Decimal(summary.days_of_another_date) + u" 日";
  }
  if (summary.station_days_of_another_date > 0) {
    line += u" / 別の日の列 " + Decimal(summary.station_days_of_another_date) + u" 局日";
  }
  if (summary.station_days_refused > 0) {
    line += u" / D/B が拒んだ局日 " + Decimal(summary.station_days_refused);
  }
  return line + RetriesPart(summary);
}

void RunBatch(AppState& state, const BatchServices& services, std::optional<DayRange> days) {
  EntryList entries;
  RunBatchWithEntries(state, services, days, entries);
}

void RunBatchWithEntries(AppState& state, const BatchServices& services,
                         std::optional<DayRange> days, EntryList& entries) {
  BatchRun run(state, services, entries);
  if (!run.Start(days)) return;
  for (int day = days->first; day <= days->last; ++day) {
    const std::optional<int32_t> status = run.FetchDay(day);
    if (!status) return;
    if (!run.LoadDayPage(*status)) return;
    if (!run.ImportStations(day, day == days->first)) return;
  }
}

}  // namespace norvex
