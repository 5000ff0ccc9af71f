#pragma once
// The main window object: owns the state of the process and handles the window's events.

#include <functional>
#include <optional>
#include <string_view>

#include "acquire/batch.h"
#include "acquire/guide_session.h"
#include "base/app_state.h"
#include "guidedb/xmltv_export.h"
#include "platform/api/platform.h"
#include "shell/log_file.h"
#include "shell/terminal_progress.h"
#include "shell/window_screen.h"

namespace norvex {

// Command1's caption: it starts a batch, or cancels the running one.
inline constexpr char16_t kCaptionIdle[] = u"一括 D/L";
inline constexpr char16_t kCaptionRunning[] = u"キャンセル";

inline constexpr char kLogFileName[] = "norvex3log.txt";
// The exit status of a run whose last batch did not get all it was asked for (a day's page, a
// station's column or its programmes missing), or whose XMLTV file could not be written.
inline constexpr int kExitIncomplete = 3;
// The exit status of a run refused because another run holds the working folder.
inline constexpr int kExitFolderTaken = 4;

// True when the command line holds "AUTO" in any letter case, or asks for a dry run: the batch
// runs at start-up and the window closes after it.
bool WantsUnattendedRun(const Environment& environment);
// True when the command line holds "--dry-run" in any letter case: the run writes nothing (not
// the guide database, its backups, the XMLTV file or a download file) and reports, on standard
// output and in the log, what it would change.
bool WantsDryRun(const Environment& environment);

// The days that Combo1's text names, by its first character compared by character code: "A"
// from today to day_count days ahead, "B" today and tomorrow, a digit d the day d days ahead;
// nullopt for any other text.
std::optional<DayRange> DayRangeOfChoice(std::u16string_view choice, int day_count);

class Form1 : public WindowEvents {
 public:
  // Runs one batch; RunBatch unless a test puts in another.
  using BatchRunner = std::function<void(AppState&, const BatchServices&, std::optional<DayRange>)>;

  // Registers itself for the window's events.
  explicit Form1(const Platform& platform);
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // The start-up sequence: settings, database directory and backups, Timer1, show the window.
  void Load();

  // WindowEvents. A failure escaping a handler is shown, logged, and ends the process with
  // exit status 1 through the exit sequence.
  void Click(Control control) override;
  void TimerFired() override;
  void Resized() override;
  // The exit sequence: logs "End", writes the log file and ends the process.
  void QueryUnload() override;

  // Starts a batch, or cancels the running one.
  void Command1_Click();
  // The database menu's command of item (nothing for another control), after the batch that it
  // interrupted has written what it had.
  void Maintenance(Control item);

  void SetBatchRunner(BatchRunner runner) { run_batch_ = std::move(runner); }
  AppState& state() { return state_; }
  const Platform& platform() const { return platform_; }
  // 1 once an untrapped failure has happened (or the log could not be written) or a batch was
  // refused because the guide database cannot be used, else kExitIncomplete when the last batch
  // fell short or was refused for want of a station, else 0.
  int exit_status() const;
  // True when the last batch's XMLTV file could not be written.
  bool xmltv_failed() const { return xmltv_failed_; }

 private:
  template <typename Handler>
  void Guarded(Handler&& handler);
  void UntrappedFailure(std::string_view what);
  void LogWithTime(std::u16string_view prefix);
  // Logs the summary of the batch that has just ended, once.
  void LogBatchSummary();
  // Returns false when the log file could not be written; the reason and the whole log then go
  // to stderr, so that a scheduler's mail or journal keeps them.
  bool WriteLogFile();
  // After the guide database has changed (a batch however it ended, a deletion, a compaction):
  // writes the XMLTV file when one is set; nothing while an export is in hand (the exit came in
  // one of its yields).
  void WriteXmltvIfDue();
  void WriteXmltv();
  // Counts the batch's writing, when it wrote, as a change that the XMLTV file must follow.
  void NoteGuideWritten();
  // A batch that start-up found cannot run (the settings give no station to import, the guide
  // database cannot be used): said, and counted for the exit status; nothing is downloaded.
  void RefuseBatch();
  // The files of this program's own that the XMLTV file must never replace.
  std::vector<KeptFile> OwnFiles() const;
  // The log as UTF-8 lines on stderr.
  void WriteLogToStderr();
  // A line of a dry run's report: to the log, and as UTF-8 to standard output until a write
  // there fails; the first failure is logged and makes the exit status kExitIncomplete.
  void Report(std::u16string_view line);
  // A second run in the working folder ends before it touches anything: the database, the
  // backups, the download file and the first run's log all stay the first run's.
  // So does a run that can take no lock there at all: nothing would keep a second one out. The
  // line says why; status kExitFolderTaken.
  void RefuseRun(std::u16string_view why);
  // Ends the browser that the fetch started and has not seen end, with a log line.
  void EndStartedBrowser();

  // Where the batch stands. The window may close (a signal, the user) while a batch is still
  // inside a download or a message box, so its summary is logged by whichever comes first: its
  // end or the exit.
  enum class BatchStage {
    kNone,       // no batch has run
    kRunning,    // Command1 reads kCaptionRunning; the summary is still to be logged
    kCancelled,  // cancelled, still on its way out: a click now is ignored; summary to log
    kFellShort,  // summary logged; the batch did not get all it was asked for (so far)
    kComplete,   // summary logged; the batch got everything and its XMLTV file was written
    kRefused,    // refused before it began: no station, or the guide database cannot be used
  };
  // Runs one batch from Command1's click to its summary and XMLTV file.
  void RunOneBatch();

  const Platform platform_;
  AppState state_;
  BatchRunner run_batch_;
  BatchStage stage_ = BatchStage::kNone;
  bool exporting_ = false;  // the XMLTV export after a batch is running
  LogFile log_file_{platform_.charset, kLogFileName};
  WindowScreen screen_{platform_.window, [this] { return stage_ == BatchStage::kRunning; },
                       [this] { log_file_.Append(platform_.window); }};
  // The batch's progress on the terminal, while a hand-run unattended batch runs.
  TerminalProgress* progress_ = nullptr;
  List2View list2_{platform_.window};
  GuideSession guide_;
  int exit_status_ = 0;
  bool xmltv_failed_ = false;
  // Standard output refused a line of the dry run's report.
  bool report_failed_ = false;
  // The guide database changed after the XMLTV file was last written.
  bool xmltv_due_ = false;
  // A batch began and has not returned normally: its download file may still be there.
  bool batch_unfinished_ = false;
  // Each the line, logged at start-up, that says why no batch can run; empty when none.
  std::u16string station_problem_;
  std::u16string database_problem_;
};

}  // namespace norvex
