#include "shell/form1.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "acquire/batch.h"
#include "base/datetime.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "guidedb/change_watch.h"
#include "guidedb/maintenance.h"
#include "guidedb/xmltv_export.h"
#include "shell/backups.h"
#include "shell/database_menu.h"
#include "shell/guide_database_setup.h"
#include "shell/settings_file.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

// Below this outer height the layout is left as it is.
constexpr int kMinimumOuterHeight = 700;
constexpr int kListWidthMargin = 345;
constexpr int kListBottomMargin = 700;

std::u16string AbsolutePathText(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return PathToText(ec ? path : absolute);
}

std::string AbsolutePath(const fs::path& path) { return TextToUtf8(AbsolutePathText(path)); }

// A settings file whose every station line is a left-out one imports nothing either.
bool HasStationToImport(const Settings& settings) {
  return std::any_of(settings.stations.begin(), settings.stations.end(),
                     [](const Station& s) { return s.code != kLeftOutStationCode; });
}

// The lines of a message, one CR between them.
std::u16string MessageOf(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (const std::u16string& line : lines) {
    if (!text.empty()) text += u'\r';
    text += line;
  }
  return text;
}

void WriteToStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool WantsUnattendedRun(const Environment& environment) {
  return AsciiUpper(Utf8ToText(environment.CommandLine())).find(u"AUTO") != std::u16string::npos ||
         WantsDryRun(environment);
}

bool WantsDryRun(const Environment& environment) {
  return AsciiUpper(Utf8ToText(environment.CommandLine())).find(u"--DRY-RUN") !=
         std::u16string::npos;
}

std::optional<DayRange> DayRangeOfChoice(std::u16string_view choice, int day_count) {
  if (choice.empty()) return std::nullopt;
  const char16_t c = choice.front();
  if (c == u'A') return DayRange{0, day_count};
  if (c == u'B') return DayRange{0, 1};
  if (c >= u'0' && c <= u'9') return DayRange{c - u'0', c - u'0'};
  return std::nullopt;
}

Form1::Form1(const Platform& platform) : platform_(platform), run_batch_(RunBatch) {
  platform_.window.SetEvents(this);
}

Form1::~Form1() { platform_.window.SetEvents(nullptr); }

template <typename Handler>
void Form1::Guarded(Handler&& handler) {
  try {
    handler();
    log_file_.Append(platform_.window);
  } catch (const ProcessEnded&) {
    throw;
  } catch (const std::exception& failure) {
    UntrappedFailure(failure.what());
  } catch (...) {
    UntrappedFailure("unknown failure");
  }
}

void Form1::UntrappedFailure(std::string_view what) {
  Window& window = platform_.window;
  std::u16string text = Utf8ToText(what);
  if (text.empty()) text = u"unknown failure";
  try {
    window.MessageBox(text, Buttons::kOk);
  } catch (const std::exception&) {
    // The log line and the log file below still record the failure.
  }
  LogAndSelect(window, u"エラーのため終了します: " + LineBreaksToBlanks(text));
  exit_status_ = 1;
  QueryUnload();
}

void Form1::LogWithTime(std::u16string_view prefix) {
  Log(platform_.window, std::u16string(prefix) + FormatGeneralDate(platform_.clock.Now()));
}

void Form1::Load() {
  Guarded([this] {
    Window& window = platform_.window;
    LogWithTime(u"Load ");
    switch (platform_.environment.LockWorkingFolder()) {
      case FolderLock::kHeld:
        // Only the run that holds the folder writes its log file.
        log_file_.Open();
        break;
      case FolderLock::kTaken:
        RefuseRun(u"このフォルダでは別の norvex4 が実行中のため終了します");
        return;
      case FolderLock::kUnavailable:
        RefuseRun(u"作業フォルダをロックできないため終了します (norvex4.lock): " +
                  Utf8ToText(platform_.environment.FolderLockFailure()));
        return;
    }
    LoadSettings(state_, window, platform_.charset);
    if (!HasStationToImport(state_.settings)) {
      std::error_code ec;
      const std::u16string file = AbsolutePathText(kSettingsFileName);
      if (fs::exists(kSettingsFileName, ec)) {
        station_problem_ = u"設定ファイル " + file + u" に取り込む局の行がありません";
        LogAndSelect(window, station_problem_);
      } else {
        // The settings reader has logged the file it looked for.
        station_problem_ = u"設定ファイル " + file + u" がありません";
      }
    }
    const bool dry_run = WantsDryRun(platform_.environment);
    if (dry_run) {
      guide_.SetDryRun([this](std::u16string_view line) { Report(line); });
      Report(kDryRunStartLine);
    }
    // Without its driver the engine can make no backup either.
    const bool has_driver = platform_.database.Unavailable().empty();
    SetUpGuideDatabase(state_.settings, window, platform_.environment, platform_.database,
                       !dry_run && has_driver);
    // A run that only reads is checked as it opens the database: read-only.
    ReadOnlyEngine read_only(platform_.database);
    database_problem_ = GuideDatabaseProblem(
        state_.settings, dry_run ? static_cast<DatabaseEngine&>(read_only) : platform_.database,
        window);
    if (!database_problem_.empty()) LogAndSelect(window, database_problem_);
    window.SetTimer(true, 1000);
    window.Show();
  });
}

void Form1::RefuseBatch() {
  Window& window = platform_.window;
  std::vector<std::u16string> lines{u"一括 D/L を行いません"};
  for (const std::u16string* problem : {&station_problem_, &database_problem_}) {
    if (problem->empty()) continue;
    LogAndSelect(window, u"一括 D/L を行いません: " + *problem);
    lines.push_back(*problem);
  }
  stage_ = BatchStage::kRefused;
  window.MessageBox(MessageOf(lines), Buttons::kOk);
}

void Form1::RefuseRun(std::u16string_view why) {
  Window& window = platform_.window;
  Log(window, why);
  window.MessageBox(why, Buttons::kOk);
  // Its own log goes to stderr: the log file is the first run's.
  WriteLogToStderr();
  platform_.environment.EndProcess(kExitFolderTaken);
}

void Form1::Click(Control control) {
  Guarded([this, control] {
    Window& window = platform_.window;
    switch (control) {
      case Control::Command1:
        Command1_Click();
        break;
      case Control::mnu_debstp2:
      case Control::mnu_deblst2vis:
      case Control::mnu_debempall:
        window.SetChecked(control, !window.Checked(control));
        break;
      default: {
        const DatabaseMenuItem* item = DatabaseMenuItemOf(control);
        if (item == nullptr) break;
        // While the batch waits for a lock to write, the database stays its own.
        if (item->opens_database && guide_.writing()) {
          Log(window, u"D/B への書き込みが空くのを待っている間は、この操作はできません");
          break;
        }
        // The export reads the database across its yields: a change now would wait on it.
        if (item->opens_database && exporting_) {
          Log(window, u"XMLTV ファイルを書き出している間は、この操作はできません");
          break;
        }
        Maintenance(control);
        break;
      }
    }
  });
}

void Form1::Maintenance(Control item) {
  const DatabaseMenuItem* entry = DatabaseMenuItemOf(item);
  if (entry == nullptr) return;
  // Runs to its end before a batch that it interrupted goes on; it opens the database itself,
  // after the batch has written what it had parsed and closed its own connection.
  if (entry->opens_database) guide_.Settle();
  // A deletion or compaction that took effect (not one cancelled or failed) makes the XMLTV file
  // older than the database.
  ChangeWatchingEngine watched(platform_.database);
  MaintenanceContext ctx{screen_,         watched,         platform_.charset,
                         platform_.shell, platform_.clock, state_.settings};
  entry->click(ctx);
  if (watched.changed() && !guide_.dry_run()) {
    xmltv_due_ = true;
    WriteXmltvIfDue();
  }
}

void Form1::Command1_Click() {
  Window& window = platform_.window;
  // A click after a cancel, while the cancelled batch is still returning, would start a second
  // batch inside the first one, sharing its state: it is ignored. So is one during an export
  // outside a batch.
  if (stage_ == BatchStage::kCancelled) return;
  if (stage_ != BatchStage::kRunning && exporting_) return;
  state_.own_window = window.ForegroundWindow();
  if (stage_ == BatchStage::kRunning) {
    stage_ = BatchStage::kCancelled;
    Log(window, u"キャンセルされました: 一括取り込みを中止します");
  } else if (!station_problem_.empty() || !database_problem_.empty()) {
    RefuseBatch();
  } else {
    RunOneBatch();
  }
  window.SetText(Control::Command1, kCaptionIdle);
  window.SetText(Control::Text1, u"");
  window.SetListIndex(Control::List1, window.ItemCount(Control::List1) - 1);
}

void Form1::RunOneBatch() {
  platform_.window.SetText(Control::Command1, kCaptionRunning);
  stage_ = BatchStage::kRunning;
  xmltv_failed_ = false;
  // Run by hand from a terminal, an unattended batch shows there how far it has come.
  std::optional<TerminalProgress> progress;
  if (WantsUnattendedRun(platform_.environment) && platform_.environment.ErrorIsTerminal()) {
    progress.emplace(screen_, state_, WriteToStderr);
  }
  struct Shown {
    TerminalProgress*& progress;
    ~Shown() { progress = nullptr; }
  } shown{progress_};
  progress_ = progress ? &*progress : nullptr;
  ScreenPort& screen = progress ? static_cast<ScreenPort&>(*progress) : screen_;
  const BatchServices services{screen,
                               guide_,
                               platform_.downloader,
                               platform_.database,
                               platform_.charset,
                               platform_.clock,
                               platform_.desktop,
                               &list2_};
  // A transfer in hand keeps the window alive, and a cancel ends it: the day is not received.
  platform_.downloader.SetWaitHook([this] {
    platform_.window.Yield();
    log_file_.Append(platform_.window);
    return stage_ == BatchStage::kRunning;
  });
  struct Unhook {
    Downloader& downloader;
    ~Unhook() { downloader.SetWaitHook(nullptr); }
  } unhook{platform_.downloader};
  const std::u16string choice = platform_.window.Text(Control::Combo1);
  const std::optional<DayRange> days = DayRangeOfChoice(choice, state_.settings.day_count);
  // Said before the batch starts, which then ends at once with nothing fetched.
  if (!days) screen.Log(u"日付範囲が不明です [" + choice + u"]");
  batch_unfinished_ = true;
  try {
    run_batch_(state_, services, days);
  } catch (...) {
    // What it wrote before the failure goes to the XMLTV file at the exit that follows.
    NoteGuideWritten();
    // The failure is reported after the counts of what the batch did before it.
    try {
      LogBatchSummary();
    } catch (const std::exception&) {
    }
    throw;
  }
  batch_unfinished_ = false;
  LogBatchSummary();
  NoteGuideWritten();
  if (guide_.dry_run()) {
    Report(DryRunTotalLine(guide_.dry_run_totals()));
  } else {
    WriteXmltvIfDue();
  }
  stage_ =
      state_.summary.Complete() && !xmltv_failed_ ? BatchStage::kComplete : BatchStage::kFellShort;
}

void Form1::LogBatchSummary() {
  if (stage_ != BatchStage::kRunning && stage_ != BatchStage::kCancelled) return;
  // Short of what it was asked for until it has ended and its counts say otherwise.
  stage_ = BatchStage::kFellShort;
  Log(platform_.window, BatchSummaryLine(state_.summary));
}

int Form1::exit_status() const {
  if (exit_status_ != 0) return exit_status_;
  // Without a station the run was asked for nothing it could get, whatever the database.
  if (stage_ == BatchStage::kRefused) return station_problem_.empty() ? 1 : kExitIncomplete;
  // The report of a dry run is what it was asked for.
  if (report_failed_) return kExitIncomplete;
  return stage_ == BatchStage::kNone || stage_ == BatchStage::kComplete ? 0 : kExitIncomplete;
}

void Form1::NoteGuideWritten() {
  if (state_.summary.guide_written && !guide_.dry_run()) xmltv_due_ = true;
}

void Form1::WriteXmltvIfDue() {
  if (!xmltv_due_ || exporting_) return;
  xmltv_due_ = false;
  WriteXmltv();
}

void Form1::WriteXmltv() {
  if (state_.settings.xmltv_path.empty()) return;
  std::vector<std::u16string> lines;
  // The yields let a request to end the process stop a long export; a click on Command1 meanwhile
  // starts no batch inside it.
  exporting_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{exporting_};
  // The guide from yesterday's broadcast day on, Japan's: what a TV program shows, not the
  // history the database keeps.
  const DateTime now = GuideNow(platform_.clock, state_.settings.time_zone);
  const DateTime yesterday = AddDays(DateTime{now.year, now.month, now.day}, -1);
  xmltv_failed_ = !ExportXmltv(
      platform_.database, state_.settings, lines, OwnFiles(), [this] { platform_.window.Yield(); },
      yesterday);
  for (const std::u16string& line : lines) Log(platform_.window, line);
}

std::vector<KeptFile> Form1::OwnFiles() const {
  std::vector<KeptFile> own;
  for (int generation = 1; generation <= 5; ++generation) {
    own.push_back({BackupCopyPath(state_.settings.database_directory, generation),
                   u"ガイドデータベースのバックアップ"});
  }
  own.push_back({kSettingsFileName, u"設定ファイル"});
  own.push_back({kLogFileName, u"ログファイル"});
  own.push_back({std::string(kLogFileName) + ".tmp", u"書き込み中のログファイル"});
  own.push_back({kLockFileName, u"作業フォルダのロック"});
  own.push_back({kAutoresExportName, u"おまかせの書き出しファイル"});
  return own;
}

void Form1::TimerFired() {
  Guarded([this] {
    Window& window = platform_.window;
    window.SetTimer(false, 1000);
    if (!WantsUnattendedRun(platform_.environment)) return;
    LogWithTime(u"AUTO Mode Start ");
    Command1_Click();
    window.Close();
  });
}

void Form1::Resized() {
  Guarded([this] {
    Window& window = platform_.window;
    const Size outer = window.OuterSize();
    if (outer.height < kMinimumOuterHeight) return;

    LineEnds line1 = window.Line(Control::Line1);
    line1.x2 = window.InnerSize().width;
    window.SetLine(Control::Line1, line1);
    LineEnds line2 = window.Line(Control::Line2);
    line2.x2 = line1.x2;
    window.SetLine(Control::Line2, line2);

    // A window made very small gives empty lists rather than negative sizes.
    Rect list1 = window.Place(Control::List1);
    list1.width = std::max(0, outer.width - kListWidthMargin);
    if (ShowsEntryRows(state_.settings)) {
      Rect list2 = window.Place(Control::List2);
      list2.width = list1.width;
      list2.height = std::max(0, outer.height - list2.top - kListBottomMargin);
      window.SetPlace(Control::List2, list2);
    } else {
      list1.height = std::max(0, outer.height - list1.top - kListBottomMargin);
    }
    window.SetPlace(Control::List1, list1);
  });
}

bool Form1::WriteLogFile() {
  std::string reason;
  try {
    if (const auto failure = log_file_.Finish(platform_.window)) reason = failure->reason;
  } catch (const std::exception& failure) {
    reason = failure.what();
  }
  if (reason.empty()) return true;
  std::fprintf(stderr, "norvex4: cannot write the log file %s: %s\n",
               AbsolutePath(kLogFileName).c_str(), reason.c_str());
  WriteLogToStderr();
  return false;
}

void Form1::WriteLogToStderr() {
  const Window& window = platform_.window;
  const int count = window.ItemCount(Control::List1);
  for (int i = 0; i < count; ++i) {
    const std::string line = TextToUtf8(VisibleLogLine(window.Item(Control::List1, i))) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
}

void Form1::EndStartedBrowser() {
  // Asked to end, then ended for good: a browser that ignores the request must not outlive us.
  constexpr int kBrowserGraceMs = 5000;
  const int64_t process = std::exchange(state_.browser_process, 0);
  if (process == 0 || platform_.desktop == nullptr) return;
  platform_.desktop->End(process, kBrowserGraceMs);
  Log(platform_.window,
      u"取得のために起動したブラウザ (プロセス " + Decimal(process) + u") を終了させました");
}

void Form1::Report(std::u16string_view line) {
  // The terminal's progress line would run into the report's lines.
  if (progress_ != nullptr) progress_->Interrupt();
  Log(platform_.window, line);
  // Once standard output has failed (a full disk, a reader that has gone away) the report goes
  // on in the log alone.
  if (report_failed_) return;
  const std::string text = TextToUtf8(VisibleLogLine(line)) + "\n";
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  int error = errno;
  if (std::fflush(stdout) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return;
  report_failed_ = true;
  Log(platform_.window, u"試行の報告を標準出力に書けません: " +
                            Utf8ToText(error != 0 ? std::strerror(error) : "unknown failure"));
}

void Form1::QueryUnload() {
  // A failure has said why already; a close (by the user, or on an end request) says so here.
  if ((stage_ == BatchStage::kRunning || stage_ == BatchStage::kCancelled) && exit_status_ == 0) {
    try {
      Log(platform_.window, u"ウィンドウが閉じられるので一括取り込みを途中で終えます");
    } catch (const std::exception&) {
      exit_status_ = 1;
    }
  }
  // The terminal's prompt comes on a line of its own after the progress.
  if (progress_ != nullptr) progress_->Finish();
  // Every step is tried; the process ends whatever became of them.
  // A run ended during the browser fetch leaves no browser behind.
  try {
    EndStartedBrowser();
  } catch (const std::exception&) {
    exit_status_ = 1;
  }
  // A close during a batch writes the stations it has parsed, so that none of them is lost.
  try {
    guide_.Settle();
  } catch (const std::exception& failure) {
    LogAndSelect(platform_.window,
                 u"エラーのため終了します: " + LineBreaksToBlanks(Utf8ToText(failure.what())));
    exit_status_ = 1;
  }
  const bool abandoned = stage_ == BatchStage::kRunning || stage_ == BatchStage::kCancelled;
  if (abandoned) NoteGuideWritten();
  if (batch_unfinished_ && (state_.settings.debug_level == 0 || guide_.dry_run())) {
    // As the day's loop does once the page is loaded.
    std::error_code ec;
    fs::remove(kDownloadFile, ec);
  }
  try {
    LogBatchSummary();
  } catch (const std::exception&) {
    exit_status_ = 1;
  }
  // The database as the run leaves it, whatever ended the batch.
  try {
    WriteXmltvIfDue();
  } catch (const std::exception&) {
    exit_status_ = 1;
  }
  try {
    LogWithTime(u"End ");
  } catch (const std::exception&) {
    exit_status_ = 1;
  }
  // A log that could not be written is a failure the scheduler must be able to see.
  const bool written = WriteLogFile();
  if (!written) exit_status_ = 1;
  if (written && state_.settings.debug_level != 0) {
    std::error_code ec;
    const fs::path file = fs::absolute(kLogFileName, ec);
    try {
      platform_.shell.OpenFile(ec ? fs::path(kLogFileName) : file,
                               platform_.environment.ProgramFolder());
    } catch (const std::exception&) {
      // Opening the log for reading is a convenience; the file is written.
    }
  }
  platform_.environment.EndProcess(exit_status());
}

}  // namespace norvex
