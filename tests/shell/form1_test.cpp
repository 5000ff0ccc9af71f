#include "shell/form1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "acquire/batch.h"
#include "base/path_text.h"
#include "base/text.h"
#include "tests/support/database_doubles.h"
#include "tests/support/platform_charset.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"
// The Windows build's shell tests run without SQLite (its guide database is ODBC's).
#if !defined(_WIN32)
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tools/guidedb/sample_autores.h"
#endif

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::BlankDatabase;
using testing::FakeEnvironment;
using testing::NoDatabase;
using testing::ReadFile;
using testing::RecordingShell;
using testing::SetClock;
using testing::TempDir;
using testing::TestWindow;
using testing::WorkingDirectory;
using testing::WriteFile;

// Code page 932 as usual, except that decoding fails, as an engine failure would.
class FailingDecodeCharset : public Charset {
 public:
  std::string Utf8ToSJis(std::string_view utf8) const override { return real_.Utf8ToSJis(utf8); }
  std::u16string SJisToText(std::string_view) const override {
    throw std::runtime_error("変換表を読めません");
  }
  std::string TextToSJis(std::u16string_view text) const override { return real_.TextToSJis(text); }

 private:
  PlatformCharset real_;
};

constexpr char16_t kLoadLine[] = u"Load 2026/12/22 9:05:03";
// The default database folder below the profile, as each system writes folder names.
const std::u16string kDefaultFolder =
    fs::path::preferred_separator == '\\'
        ? u"\\Application Data\\I-O DATA\\mAgicTV\\ADAMS\\epgdata\\"
        : u"/Application Data/I-O DATA/mAgicTV/ADAMS/epgdata/";
constexpr char16_t kEndLine[] = u"End 2026/12/22 9:05:03";
// A station line: without one no batch runs.
constexpr char kOneStation[] = "2xx 局A,0101\r\n";

// Command1 shows whether a batch runs.
bool CaptionRunning(const Window& window) {
  return window.Text(Control::Command1) == kCaptionRunning;
}

class Form1Test : public ::testing::Test {
 protected:
  Form1Test() {
    environment_.variables["HOME"] = dir_.path().string();
    downloader_.page = "<html><body>no chart</body></html>";
  }

  // Writes norvex.ini (UTF-8 here, code page 932 on disk) and runs the start-up sequence.
  void Start(std::string_view settings_utf8 = "") {
    WriteFile(dir_ / "norvex.ini", charset_.Utf8ToSJis(settings_utf8));
    form_.Load();
  }
  std::vector<std::u16string> LogLines() const { return window_.Items(Control::List1); }
  // The log file read back as text lines; fails the test on a line end other than CR LF.
  std::vector<std::u16string> LogFileLines() const {
    const std::string bytes = ReadFile(dir_ / "norvex3log.txt");
    std::vector<std::u16string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
      const size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) {
        ADD_FAILURE() << "the log file does not end with CR LF";
        break;
      }
      lines.push_back(charset_.SJisToText(bytes.substr(start, end - start)));
      start = end + 2;
    }
    return lines;
  }
  // Runs an event that ends the process; returns the exit status.
  template <typename Event>
  int Ended(Event&& event) {
    try {
      event();
    } catch (const ProcessEnded& ended) {
      EXPECT_EQ(environment_.end_statuses, std::vector<int>{ended.status});
      return ended.status;
    }
    ADD_FAILURE() << "the process did not end";
    return -1;
  }

  TempDir dir_;
  WorkingDirectory cwd_{dir_.path()};
  TestWindow window_;
  testing::ScriptedDownloader downloader_;
  BlankDatabase database_;
  PlatformCharset charset_;
  RecordingShell shell_;
  SetClock clock_{{2026, 12, 22, 9, 5, 3}};
  FakeEnvironment environment_;
  Platform platform_{window_, downloader_, database_, charset_, shell_, clock_, environment_};
  Form1 form_{platform_};
};

TEST_F(Form1Test, StartUpSequence) {
  Start(std::string("numf=ab\r\nnumt=x\r\n") + kOneStation);
  const std::u16string dir = Utf8ToText(dir_.path().string()) + kDefaultFolder;
  EXPECT_EQ(LogLines(),
            (std::vector<std::u16string>{kLoadLine, u"numf 関係エラー", u"numf=ab", u"numt=x",
                                         u"mdbdir=[" + dir + u"]",
                                         u"MDBバックアップ (mAgicTV5.mdb.norvex01-05)"}));
  EXPECT_TRUE(window_.TimerEnabled());
  EXPECT_EQ(window_.Text(Control::Combo1), u"ALL");
  EXPECT_TRUE(environment_.end_statuses.empty());
}

// A guide database that cannot be used (its engine's driver missing, the file not to be opened)
// is said at start-up with its path and the reason; the batch is then refused before anything is
// downloaded, with status 1.
TEST_F(Form1Test, AGuideDatabaseThatCannotBeUsedIsSaidAtStartAndRefusesTheBatch) {
  class NoDriver : public NoDatabase {
   public:
    std::string Unavailable() override { return "ODBC ドライバ \"X\" がありません"; }
  } no_driver;
  NoDatabase no_file;
  struct Case {
    const char* name;
    DatabaseEngine& engine;
    bool file_there;
    std::u16string words;  // after the path
    bool backed_up;        // without its driver the engine can make no backup either
  };
  const Case cases[] = {
      {"no driver", no_driver, true, u" を使えません: ODBC ドライバ \"X\" がありません", false},
      {"a file the engine refuses", no_file, true, u" を使えません: no guide database in this test",
       true},
      {"no file", no_file, false, u" がありません (mdb= のフォルダに mAgicTV5.mdb がありません)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    TestWindow window;
    FakeEnvironment environment;
    environment.command_line = "norvex4 AUTO";
    testing::ScriptedDownloader downloader;
    Platform platform{window, downloader, c.engine, charset_, shell_, clock_, environment};
    Form1 form(platform);
    WriteFile(dir / "norvex.ini", charset_.Utf8ToSJis(std::string("mdb=db/\r\n") + kOneStation));
    if (c.file_there) {
      fs::create_directories(dir / "db");
      WriteFile(dir / "db" / "mAgicTV5.mdb", "x");
    }
    form.Load();
    const std::u16string problem =
        u"ガイドデータベース " + PathToText(fs::current_path() / "db" / "mAgicTV5.mdb") + c.words;
    std::vector<std::u16string> start{kLoadLine, u"mdbdir=[db/]"};
    if (c.backed_up) start.push_back(u"MDBバックアップ (mAgicTV5.mdb.norvex01-05)");
    if (c.backed_up && c.file_there) {
      start.push_back(
          u"MDBバックアップができないので、今までのバックアップをそのまま残します: guide database "
          u"db/mAgicTV5.mdb: this engine makes no backups");
    }
    start.push_back(problem);
    // Said at once, before the batch is asked for.
    EXPECT_EQ(window.Items(Control::List1), start);
    EXPECT_EQ(window.ListIndex(Control::List1), window.ItemCount(Control::List1) - 1);

    int status = -1;
    try {
      window.Run();  // Timer1: the unattended batch
    } catch (const ProcessEnded& ended) {
      status = ended.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(downloader.calls.empty());
    ASSERT_EQ(window.Messages().size(), 1u);
    EXPECT_EQ(window.Messages()[0].text, u"一括 D/L を行いません\r" + problem);
    EXPECT_TRUE(fs::exists(dir / "norvex3log.txt"));
    const std::vector<std::u16string> log = window.Items(Control::List1);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], u"一括 D/L を行いません: " + problem);
    EXPECT_EQ(log.back(), kEndLine);
    // No batch ran: no summary line.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::u16string& line) {
                              return line.starts_with(u"一括取り込みの結果");
                            }),
              0);
  }
}

// Settings that name no station to import: said at start-up (the settings reader names a file
// it did not find), and every batch is refused before anything is downloaded, with status 3.
TEST_F(Form1Test, SettingsWithoutAStationRefuseTheBatch) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // nullopt: no settings file at all
    std::u16string problem_tail;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, u" がありません"},
      {"no station line", "site=http://127.0.0.1:9\r\ndeb=0\r\n", u" に取り込む局の行がありません"},
      {"only a left-out station", "2xx 局A,----\r\n", u" に取り込む局の行がありません"},
  };
  for (const Case& c : cases) {
    for (const bool unattended : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (unattended ? ", AUTO" : ", by hand"));
      TempDir dir;
      WorkingDirectory cwd(dir.path());
      TestWindow window;
      FakeEnvironment environment;
      environment.variables["HOME"] = dir.path().string();
      if (unattended) environment.command_line = "AUTO";
      testing::ScriptedDownloader downloader;
      Platform platform{window, downloader, database_, charset_, shell_, clock_, environment};
      Form1 form(platform);
      int batches = 0;
      form.SetBatchRunner(
          [&](AppState&, const BatchServices&, std::optional<DayRange>) { ++batches; });
      if (c.settings) WriteFile(dir / "norvex.ini", charset_.Utf8ToSJis(*c.settings));
      form.Load();
      const std::u16string file = PathToText(fs::current_path() / "norvex.ini");
      const std::u16string problem = u"設定ファイル " + file + c.problem_tail;
      const std::vector<std::u16string> start = window.Items(Control::List1);
      if (c.settings) {
        EXPECT_NE(std::find(start.begin(), start.end(), problem), start.end());
      } else {
        EXPECT_NE(std::find(start.begin(), start.end(),
                            u"設定ファイル " + file +
                                u" を読めません: ファイルがありません (設定なしで続けます)"),
                  start.end());
      }

      int status = -1;
      try {
        if (unattended) {
          window.Run();
        } else {
          window.Click(Control::Command1);
          EXPECT_EQ(window.Text(Control::Command1), kCaptionIdle);
          status = form.exit_status();
        }
      } catch (const ProcessEnded& ended) {
        status = ended.status;
      }
      EXPECT_EQ(status, kExitIncomplete);
      EXPECT_EQ(batches, 0);
      EXPECT_TRUE(downloader.calls.empty());
      ASSERT_EQ(window.Messages().size(), 1u);
      EXPECT_EQ(window.Messages()[0].text, u"一括 D/L を行いません\r" + problem);
      const std::vector<std::u16string> log = window.Items(Control::List1);
      EXPECT_NE(std::find(log.begin(), log.end(), u"一括 D/L を行いません: " + problem), log.end());
    }
  }
}

TEST_F(Form1Test, TimerRunsOneBatchOnlyWhenTheCommandLineAsksForIt) {
  struct Case {
    const char* command_line;
    bool unattended;
  };
  const Case cases[] = {{"auto", true}, {"-xAUTOx", true}, {"", false}, {"AUT O", false}};
  for (const Case& c : cases) {
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    TestWindow window;
    FakeEnvironment environment;
    environment.variables["HOME"] = dir.path().string();
    environment.command_line = c.command_line;
    Platform platform{window, downloader_, database_, charset_, shell_, clock_, environment};
    Form1 form(platform);
    int batches = 0;
    // A batch of one day whose page arrived, for no stations: it got all it was asked for.
    form.SetBatchRunner([&](AppState& state, const BatchServices& p, std::optional<DayRange>) {
      ++batches;
      p.screen.Log(u"batch line");
      state.summary.days_asked = 1;
      state.summary.days_arrived = 1;
    });
    WriteFile(dir / "norvex.ini", charset_.Utf8ToSJis(kOneStation));
    form.Load();
    bool ended = false;
    try {
      window.Run();  // fires Timer1
    } catch (const ProcessEnded& e) {
      ended = true;
      EXPECT_EQ(e.status, 0);
    }
    EXPECT_FALSE(window.TimerEnabled()) << c.command_line;
    EXPECT_EQ(ended, c.unattended) << c.command_line;
    EXPECT_EQ(batches, c.unattended ? 1 : 0) << c.command_line;
    if (!c.unattended) {
      EXPECT_FALSE(fs::exists(dir / "norvex3log.txt"));
      continue;
    }
    std::vector<std::u16string> file;
    const std::string bytes = ReadFile(dir / "norvex3log.txt");
    for (size_t s = 0, e; (e = bytes.find("\r\n", s)) != std::string::npos; s = e + 2) {
      file.push_back(charset_.SJisToText(bytes.substr(s, e - s)));
    }
    ASSERT_GE(file.size(), 5u);
    EXPECT_EQ(file.front(), kLoadLine);
    EXPECT_EQ(file[file.size() - 4], u"AUTO Mode Start 2026/12/22 9:05:03");
    EXPECT_EQ(file[file.size() - 3], u"batch line");
    EXPECT_EQ(file[file.size() - 2], BatchSummaryLine(form.state().summary));
    EXPECT_EQ(file.back(), kEndLine);
  }
}

TEST_F(Form1Test, ADryRunIsUnattendedAndEndsWithItsTotals) {
  const struct {
    const char* command_line;
    bool dry;
  } cases[] = {
      {"--dry-run", true}, {"x --DRY-RUN", true}, {"-dry-run", false}, {"--dryrun", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    FakeEnvironment environment;
    environment.command_line = c.command_line;
    EXPECT_EQ(WantsDryRun(environment), c.dry);
    EXPECT_EQ(WantsUnattendedRun(environment), c.dry);
  }

  TempDir dir;
  WorkingDirectory cwd(dir.path());
  TestWindow window;
  FakeEnvironment environment;
  environment.variables["HOME"] = dir.path().string();
  environment.command_line = "--dry-run";
  Platform platform{window, downloader_, database_, charset_, shell_, clock_, environment};
  Form1 form(platform);
  form.SetBatchRunner([&](AppState& state, const BatchServices&, std::optional<DayRange>) {
    state.summary.days_asked = 1;
    state.summary.days_arrived = 1;
    // Nothing is written, but the counts are a real run's: the XMLTV file is still not made.
    state.summary.guide_written = true;
  });
  WriteFile(dir / "norvex.ini",
            charset_.Utf8ToSJis(std::string("xmltv=guide.xml\r\n") + kOneStation));
  form.Load();
  try {
    window.Run();
  } catch (const ProcessEnded& e) {
    EXPECT_EQ(e.status, 0);
  }
  const std::string log = TextToUtf8(charset_.SJisToText(ReadFile(dir / "norvex3log.txt")));
  EXPECT_NE(log.find(TextToUtf8(kDryRunStartLine) + "\r\n"), std::string::npos) << log;
  // No backup of the database is made.
  EXPECT_EQ(log.find("MDBバックアップ"), std::string::npos) << log;
  EXPECT_NE(log.find(TextToUtf8(BatchSummaryLine(form.state().summary)) + "\r\n" +
                     TextToUtf8(DryRunTotalLine({})) + "\r\nEnd "),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(dir / "guide.xml"));
}

// Opens for reading alone; whatever would write fails the test.
class ReadingOnly : public BlankDatabase {
 public:
  std::unique_ptr<DatabaseConnection> Open(const fs::path& file, const std::string&) override {
    ADD_FAILURE() << "opened for writing: " << file;
    throw DatabaseError("opened for writing");
  }
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const fs::path& file,
                                                   const std::string& password) override {
    ++read_only_opens;
    return BlankDatabase::OpenReadOnly(file, password);
  }
  void Compact(const fs::path& database, const fs::path&, const std::string&) override {
    ADD_FAILURE() << "compacted " << database;
    throw DatabaseError("compacted");
  }
  void Backup(const fs::path& source, const fs::path&, const std::string&) override {
    ADD_FAILURE() << "backed up " << source;
    throw DatabaseError("backed up");
  }
  int read_only_opens = 0;
};

TEST_F(Form1Test, ADryRunOpensTheGuideDatabaseOnlyForReading) {
  TestWindow window;
  FakeEnvironment environment;
  environment.variables["HOME"] = dir_.path().string();
  environment.command_line = "--dry-run";
  ReadingOnly database;
  Platform platform{window, downloader_, database, charset_, shell_, clock_, environment};
  Form1 form(platform);
  WriteFile(dir_ / "norvex.ini", charset_.Utf8ToSJis(kOneStation));
  form.Load();
  window.SetListIndex(Control::Combo1, 3);  // B今日明日: two days
  try {
    window.Run();
    ADD_FAILURE() << "the process did not end";
  } catch (const ProcessEnded& e) {
    EXPECT_EQ(e.status, kExitIncomplete);  // the pages have no chart
  }
  EXPECT_EQ(downloader_.calls.size(), 2u);
  // The start-up check, and the batch's connection.
  EXPECT_EQ(database.read_only_opens, 2);
}

TEST_F(Form1Test, UnattendedRunWithTheRealBatch) {
  environment_.command_line = "AUTO";
  Start("2xx 局A,0101\r\n");
  window_.SetListIndex(Control::Combo1, 3);  // B今日明日: two days
  // Both pages arrive, but neither has the station's column.
  EXPECT_EQ(Ended([&] { window_.Run(); }), kExitIncomplete);
  EXPECT_EQ(downloader_.calls.size(), 2u);
  const std::vector<std::u16string> file = LogFileLines();
  const auto auto_line = std::find(file.begin(), file.end(), u"AUTO Mode Start 2026/12/22 9:05:03");
  ASSERT_NE(auto_line, file.end());
  EXPECT_EQ(std::count(auto_line, file.end(), u"+++++"), 2);
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[file.size() - 2],
            u"一括取り込みの結果: 対象日 2 日 受信 2 日 UTF-8 でない 0 日 / 局日 登録 0 列なし 2 "
            u"番組なし 0 / 番組 登録 0 件 除外 0 件");
  EXPECT_EQ(file.back(), kEndLine);
}

// Combo1's first character, by character code, names the days that the batch is given.
TEST_F(Form1Test, TheBatchGetsTheDaysThatCombo1Names) {
  Start(kOneStation);
  const struct {
    const char16_t* choice;
    std::optional<DayRange> days;
  } kCases[] = {
      {u"ALL", DayRange{0, 7}},
      {u"0当日のみ", DayRange{0, 0}},
      {u"7日後あるか？", DayRange{7, 7}},
      {u"B今日明日", DayRange{0, 1}},
      {u"6日後のみ", DayRange{6, 6}},
      {u"9", DayRange{9, 9}},
      {u"all", std::nullopt},
      {u"b今日明日", std::nullopt},
      {u"", std::nullopt},
      {u"－", std::nullopt},
  };
  std::optional<DayRange> given;
  form_.SetBatchRunner(
      [&](AppState&, const BatchServices&, std::optional<DayRange> days) { given = days; });
  for (const auto& c : kCases) {
    given = DayRange{-1, -1};
    window_.SetText(Control::Combo1, c.choice);
    form_.Command1_Click();
    EXPECT_EQ(given, c.days) << TextToUtf8(c.choice);
  }
}

// The batch of a choice that names no days starts and ends at once: the line that says so, then
// its counts, all zero.
TEST_F(Form1Test, AChoiceThatNamesNoDaysIsSaidAndNothingIsFetched) {
  Start(kOneStation);
  for (std::u16string choice : {u"all", u"b今日明日", u"", u"－"}) {
    window_.SetText(Control::Combo1, choice);
    form_.Command1_Click();
    const std::vector<std::u16string> log = LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], u"日付範囲が不明です [" + choice + u"]");
    EXPECT_EQ(log.back(),
              u"一括取り込みの結果: 対象日 0 日 受信 0 日 UTF-8 でない 0 日 / 局日 登録 0 列なし 0 "
              u"番組なし 0 / 番組 登録 0 件 除外 0 件");
    EXPECT_EQ(form_.exit_status(), kExitIncomplete);
  }
  EXPECT_TRUE(downloader_.calls.empty());
}

TEST_F(Form1Test, ClickDuringABatchCancelsIt) {
  Start(kOneStation);
  int batches = 0;
  std::vector<std::u16string> seen;
  form_.SetBatchRunner([&](AppState&, const BatchServices& p, std::optional<DayRange>) {
    ++batches;
    seen.push_back(window_.Text(Control::Command1));
    p.screen.ShowStatus(u"受信中");
    // Like a batch: yield, and stop at the first test that finds the caption changed.
    for (int step = 0; step < 5 && p.screen.BatchRunning(); ++step) p.screen.Yield();
    seen.push_back(window_.Text(Control::Command1));
  });
  window_.SetForegroundWindow(42);
  int hook_calls = 0;
  window_.SetYieldHook([&] {
    if (++hook_calls > 1) return;
    window_.Click(Control::Command1);  // the cancel
    EXPECT_EQ(window_.Text(Control::Command1), kCaptionIdle);
    EXPECT_EQ(window_.Text(Control::Text1), u"");
    // A click before the cancelled batch has returned is ignored: no second batch, and the
    // batch's own display is left alone.
    window_.SetText(Control::Text1, u"解析中");
    window_.SetForegroundWindow(7);
    window_.Click(Control::Command1);
    EXPECT_EQ(window_.Text(Control::Text1), u"解析中");
  });
  window_.Click(Control::Command1);
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(seen, (std::vector<std::u16string>{kCaptionRunning, kCaptionIdle}));
  EXPECT_EQ(window_.Text(Control::Command1), kCaptionIdle);
  EXPECT_EQ(form_.state().own_window, 42);
  EXPECT_EQ(window_.ListIndex(Control::List1), window_.ItemCount(Control::List1) - 1);
  // One line says that the batch was cancelled; the ignored click adds none.
  const std::vector<std::u16string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), u"キャンセルされました: 一括取り込みを中止します"),
            1);

  // Once it has returned, the next click starts a new batch.
  window_.SetYieldHook({});
  window_.Click(Control::Command1);
  EXPECT_EQ(batches, 2);
  EXPECT_EQ(seen.back(), kCaptionRunning);  // ran its five yields without a cancel
}

TEST_F(Form1Test, CancelStopsTheRealBatchAfterItsStation) {
  Start("2xx 局A,0101\r\n");  // Combo1 reads "ALL": eight days
  window_.SetYieldHook([&] {
    if (CaptionRunning(window_)) window_.Click(Control::Command1);
  });
  window_.Click(Control::Command1);
  EXPECT_EQ(downloader_.calls.size(), 1u);
  EXPECT_EQ(window_.Text(Control::Command1), kCaptionIdle);
  EXPECT_EQ(window_.Text(Control::Text1), u"");

  window_.SetYieldHook({});
  window_.Click(Control::Command1);
  EXPECT_EQ(downloader_.calls.size(), 9u);
}

// A transfer that stalls: it runs its wait hook as a downloader does while nothing arrives, and
// gives up only at its stall limit.
class StallingDownloader : public Downloader {
 public:
  int32_t Download(const std::string&, const std::filesystem::path&) override {
    ++downloads;
    for (int wait = 0; wait < kStallLimit; ++wait) {
      ++waits;
      if (hook_ && !hook_()) return kDownloadStopped;
    }
    return 28;  // timed out
  }
  void SetWaitHook(std::function<bool()> hook) override { hook_ = std::move(hook); }
  static constexpr int kStallLimit = 30;
  int downloads = 0;
  int waits = 0;
  bool hooked() const { return static_cast<bool>(hook_); }

 private:
  std::function<bool()> hook_;
};

TEST_F(Form1Test, ACancelEndsAStalledDownloadAndTheDayIsNotReceived) {
  StallingDownloader stalling;
  Platform platform{window_, stalling, database_, charset_, shell_, clock_, environment_};
  Form1 form{platform};
  WriteFile(dir_ / "norvex.ini", charset_.Utf8ToSJis("2xx 局A,0101\r\n"));
  form.Load();
  int yields = 0;
  window_.SetYieldHook([&] {
    // The window is alive while the transfer waits; at its third wait the user cancels.
    if (++yields == 3 && CaptionRunning(window_)) window_.Click(Control::Command1);
  });
  window_.Click(Control::Command1);
  EXPECT_EQ(stalling.downloads, 1);
  EXPECT_EQ(stalling.waits, 3);
  EXPECT_FALSE(stalling.hooked());  // only while the batch runs
  EXPECT_EQ(form.state().summary.days_arrived, 0);
  EXPECT_TRUE(window_.Messages().empty());  // no failure to ask about: the batch just ended
  EXPECT_EQ(window_.Text(Control::Command1), kCaptionIdle);
}

TEST_F(Form1Test, CloseDuringABatchWritesTheLogAndEnds) {
  Start(kOneStation);
  form_.SetBatchRunner([&](AppState&, const BatchServices& p, std::optional<DayRange>) {
    p.screen.Log(u"受信中の行");
    p.screen.Yield();
    ADD_FAILURE() << "the batch went on after the process ended";
  });
  window_.SetYieldHook([&] { window_.Close(); });
  // The batch did not get to its end.
  EXPECT_EQ(Ended([&] { window_.Click(Control::Command1); }), kExitIncomplete);
  const std::vector<std::u16string> file = LogFileLines();
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(file[file.size() - 4], u"受信中の行");
  EXPECT_EQ(file[file.size() - 3], u"ウィンドウが閉じられるので一括取り込みを途中で終えます");
  // What it did until then is counted before the end.
  EXPECT_EQ(file[file.size() - 2], BatchSummaryLine(BatchSummary{}));
  EXPECT_EQ(file.back(), kEndLine);
  EXPECT_TRUE(window_.Messages().empty());
  EXPECT_TRUE(shell_.calls.empty());  // debug level 0
}

// A window closed in the middle of a batch leaves no download file behind at debug level 0, as a
// day that the batch finished leaves none; at a debug level the file stays for a look, as there.
TEST_F(Form1Test, ACloseMidBatchRemovesTheDownloadFileAtDebugLevelZero) {
  for (const int debug_level : {0, 1}) {
    SCOPED_TRACE(debug_level);
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    TestWindow window;
    FakeEnvironment environment;
    environment.variables["HOME"] = dir.path().string();
    Platform platform{window, downloader_, database_, charset_, shell_, clock_, environment};
    Form1 form(platform);
    WriteFile(dir / "norvex.ini",
              charset_.Utf8ToSJis("deb=" + std::to_string(debug_level) + "\r\n" + kOneStation));
    form.Load();
    // Closed at the first yield after the day's page has arrived.
    window.SetYieldHook([&] {
      if (CaptionRunning(window) && fs::exists(dir / "stp1.tmp")) window.Close();
    });
    int status = -1;
    try {
      window.Click(Control::Command1);
    } catch (const ProcessEnded& ended) {
      status = ended.status;
    }
    EXPECT_EQ(status, kExitIncomplete);
    EXPECT_EQ(fs::exists(dir / "stp1.tmp"), debug_level != 0);
    EXPECT_TRUE(fs::exists(dir / "norvex3log.txt"));
  }
}

TEST_F(Form1Test, LogFileIsCodePage932WithCrLfAndReplacesTheOldOne) {
  environment_.variables.clear();  // no profile folder: the database directory is the bare folder
  Start(std::string("mdb=db/\r\n") + kOneStation);
  WriteFile(dir_ / "norvex3log.txt", std::string(5000, 'x'));
  EXPECT_EQ(Ended([&] { window_.Close(); }), 0);
  EXPECT_EQ(ReadFile(dir_ / "norvex3log.txt"),
            "Load 2026/12/22 9:05:03\r\n"
            "mdbdir=[db/]\r\n"
            "MDB\x83\x6f\x83\x62\x83\x4e\x83\x41\x83\x62\x83\x76 (mAgicTV5.mdb.norvex01-05)\r\n"
            "End 2026/12/22 9:05:03\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "norvex3log.txt.tmp"));
}

// The lines logged so far stand in the temporary file while the run goes, so that a run that is
// killed leaves them; the earlier run's log stays in place until the end replaces it.
TEST_F(Form1Test, TheLogFileFollowsTheRunAndIsPutInPlaceAtItsEnd) {
  WriteFile(dir_ / "norvex3log.txt", "the earlier run's log\r\n");
  Start(kOneStation);
  const fs::path running = dir_ / "norvex3log.txt.tmp";
  std::vector<std::string> seen;  // the running file at each of the batch's steps
  form_.SetBatchRunner([&](AppState&, const BatchServices& p, std::optional<DayRange>) {
    p.screen.Log(u"一行目");
    seen.push_back(ReadFile(running));
    p.screen.Yield();
    seen.push_back(ReadFile(running));
    p.screen.AskYes(u"続けますか？");
    seen.push_back(ReadFile(running));
  });
  window_.SetYieldHook([&] { Log(window_, u"二行目"); });
  window_.Click(Control::Command1);
  const std::string start = charset_.Utf8ToSJis(
      "Load 2026/12/22 9:05:03\r\nmdbdir=[" + dir_.path().string() + TextToUtf8(kDefaultFolder) +
      "]\r\nMDBバックアップ (mAgicTV5.mdb.norvex01-05)\r\n一行目\r\n");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], start);
  EXPECT_EQ(seen[1], start + charset_.Utf8ToSJis("二行目\r\n"));
  EXPECT_EQ(seen[2], start + charset_.Utf8ToSJis("二行目\r\nMsgBox 続けますか？ -> Yes\r\n"));
  // The batch's summary is in the file once the click has ended.
  EXPECT_TRUE(ReadFile(running).ends_with(charset_.TextToSJis(LogLines().back()) + "\r\n"));
  EXPECT_EQ(ReadFile(dir_ / "norvex3log.txt"), "the earlier run's log\r\n");

  EXPECT_EQ(Ended([&] { window_.Close(); }), kExitIncomplete);
  EXPECT_FALSE(fs::exists(running));
  EXPECT_EQ(LogFileLines(), LogLines());
}

TEST_F(Form1Test, DebugLevelOpensTheLogFileAtExit) {
  environment_.program_folder = "/opt/norvex4";
  Start(std::string("deb=1\r\n") + kOneStation);
  EXPECT_EQ(Ended([&] { window_.Close(); }), 0);
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].verb, "file");
  EXPECT_EQ(shell_.calls[0].path, fs::current_path() / "norvex3log.txt");
  EXPECT_EQ(shell_.calls[0].directory, fs::path("/opt/norvex4"));
}

TEST_F(Form1Test, UnwritableLogFileIsReportedAndTheProcessStillEnds) {
  Start(std::string("deb=1\r\n") + kOneStation);
  fs::create_directories(dir_ / "norvex3log.txt" / "taken");
  ::testing::internal::CaptureStderr();
  const int status = Ended([&] { window_.Close(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);  // a scheduler sees that the log is missing
  EXPECT_NE(err.find((fs::current_path() / "norvex3log.txt").string()), std::string::npos) << err;
  // The reason, then the whole log as UTF-8 text.
  const std::string dir = dir_.path().string() + TextToUtf8(kDefaultFolder);
  EXPECT_EQ(err.substr(err.find('\n') + 1),
            "Load 2026/12/22 9:05:03\nmdbdir=[" + dir +
                "]\nMDBバックアップ (mAgicTV5.mdb.norvex01-05)\nEnd 2026/12/22 9:05:03\n")
      << err;
  EXPECT_TRUE(shell_.calls.empty());  // nothing to open
  EXPECT_FALSE(fs::exists(dir_ / "norvex3log.txt.tmp"));
}

TEST_F(Form1Test, AWorkingFolderThatTakesNoFileGetsTheLogOnStderr) {
  // The temporary name is taken by a folder, so the file cannot be written, as in a read-only
  // or full folder (a chmod would not stop a test run as root).
  fs::create_directories(dir_ / "norvex3log.txt.tmp");
  Start(kOneStation);
  Log(window_, u"受信中\x01\rの行");
  ::testing::internal::CaptureStderr();
  const int status = Ended([&] { window_.Close(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "norvex3log.txt"));
  EXPECT_NE(err.find("\nLoad 2026/12/22 9:05:03\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n受信中??の行\nEnd 2026/12/22 9:05:03\n"), std::string::npos) << err;
}

TEST_F(Form1Test, ASecondRunInTheFolderEndsBeforeItTouchesAnything) {
  const fs::path db_dir = dir_ / "Application Data/I-O DATA/mAgicTV/ADAMS/epgdata";
  fs::create_directories(db_dir);
  WriteFile(db_dir / "mAgicTV5.mdb", "the first run's database");
  WriteFile(db_dir / "mAgicTV5.mdb.norvex01", "the first run's backup");
  WriteFile(dir_ / "norvex3log.txt", "the first run's log");
  environment_.folder_lock = FolderLock::kTaken;
  environment_.command_line = "AUTO";
  ::testing::internal::CaptureStderr();
  const int status = Ended([&] { Start(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitFolderTaken);
  EXPECT_EQ(ReadFile(dir_ / "norvex3log.txt"), "the first run's log");
  EXPECT_EQ(ReadFile(db_dir / "mAgicTV5.mdb.norvex01"), "the first run's backup");
  EXPECT_FALSE(fs::exists(db_dir / "mAgicTV5.mdb.norvex02"));
  ASSERT_EQ(window_.Messages().size(), 1u);
  EXPECT_EQ(window_.Messages()[0].text, u"このフォルダでは別の norvex4 が実行中のため終了します");
  EXPECT_EQ(err,
            "Load 2026/12/22 9:05:03\nこのフォルダでは別の norvex4 が実行中のため終了します\n"
            "MsgBox このフォルダでは別の norvex4 が実行中のため終了します -> OK\n");
  EXPECT_TRUE(downloader_.calls.empty());
}

TEST_F(Form1Test, AFolderWhereNoLockCanBeHadIsRefusedWithTheReason) {
  WriteFile(dir_ / "norvex3log.txt", "the other run's log");
  environment_.folder_lock = FolderLock::kUnavailable;
  environment_.folder_lock_failure = "norvex4.lock: Permission denied, .: Permission denied";
  environment_.command_line = "AUTO";
  ::testing::internal::CaptureStderr();
  const int status = Ended([&] { Start(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitFolderTaken);
  const std::u16string line =
      u"作業フォルダをロックできないため終了します (norvex4.lock): norvex4.lock: Permission "
      u"denied, .: Permission denied";
  EXPECT_EQ(LogLines(), (std::vector<std::u16string>{u"Load 2026/12/22 9:05:03", line,
                                                     u"MsgBox " + line + u" -> OK"}));
  EXPECT_NE(err.find(TextToUtf8(line) + "\n"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir_ / "norvex3log.txt"), "the other run's log");
  EXPECT_TRUE(downloader_.calls.empty());
}

TEST_F(Form1Test, ControlCharactersFromTheSettingsShowAsMarksInTheLogFile) {
  // A garbage settings line with NUL, a bare LF and DEL.
  constexpr char kGarbage[] = "mdb=db\0/\nx\x7f\r\n";
  Start(std::string(kGarbage, sizeof kGarbage - 1) + kOneStation);
  Log(window_, u"\r＊＊＊思考エラー");
  Log(window_, u"局\t12,345バイト");
  EXPECT_EQ(Ended([&] { window_.Close(); }), 0);
  const std::string bytes = ReadFile(dir_ / "norvex3log.txt");
  EXPECT_EQ(bytes.find('\0'), std::string::npos);
  // Every CR and LF of the file is one line end.
  size_t crs = 0;
  size_t lfs = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      ++crs;
      EXPECT_EQ(bytes.substr(i, 2), "\r\n") << "bare CR at " << i;
    }
    if (bytes[i] == '\n') ++lfs;
  }
  EXPECT_EQ(crs, lfs);
  const std::vector<std::u16string> lines = LogFileLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"mdbdir=[db?/?x?]"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"局\t12,345バイト"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"?＊＊＊思考エラー"), lines.end());
  // The window's log keeps the lines as they were.
  const std::vector<std::u16string> shown = LogLines();
  EXPECT_NE(std::find(shown.begin(), shown.end(), u"\r＊＊＊思考エラー"), shown.end());
}

TEST_F(Form1Test, UntrappedFailureDuringStartUp) {
  FailingDecodeCharset charset;
  Platform platform{window_, downloader_, database_, charset, shell_, clock_, environment_};
  Form1 form(platform);
  WriteFile(dir_ / "norvex.ini", "deb=4\r\n");
  EXPECT_EQ(Ended([&] { form.Load(); }), 1);
  ASSERT_EQ(window_.Messages().size(), 1u);
  EXPECT_EQ(window_.Messages()[0].text, u"変換表を読めません");
  EXPECT_EQ(window_.Messages()[0].buttons, Buttons::kOk);
  const std::vector<std::u16string> file = LogFileLines();
  ASSERT_GE(file.size(), 3u);
  EXPECT_EQ(file.front(), kLoadLine);
  EXPECT_EQ(file[file.size() - 2], u"エラーのため終了します: 変換表を読めません");
  EXPECT_EQ(file.back(), kEndLine);
  EXPECT_FALSE(window_.TimerEnabled());  // start-up stopped where it failed
}

TEST_F(Form1Test, UntrappedFailureInsideABatch) {
  Start(kOneStation);
  downloader_.script = [](const std::string&, const fs::path&) -> int32_t {
    throw std::runtime_error("接続が切れました (reset by peer)");
  };
  EXPECT_EQ(Ended([&] { window_.Click(Control::Command1); }), 1);
  ASSERT_EQ(window_.Messages().size(), 1u);
  EXPECT_EQ(window_.Messages()[0].text, u"接続が切れました (reset by peer)");
  const std::vector<std::u16string> file = LogFileLines();
  ASSERT_GE(file.size(), 4u);
  // What the batch did before the failure is counted first (then the message box shown in the
  // log); 1 wins over the batch's shortfall.
  EXPECT_EQ(form_.state().summary.days_asked, 8);
  EXPECT_EQ(file[file.size() - 4], BatchSummaryLine(form_.state().summary));
  EXPECT_EQ(file[file.size() - 2], u"エラーのため終了します: 接続が切れました (reset by peer)");
  EXPECT_EQ(file.back(), kEndLine);
  EXPECT_EQ(form_.exit_status(), 1);
}

TEST_F(Form1Test, Resize) {
  struct Case {
    int16_t debug_level;
    Size outer;
    Rect list1;
    Rect list2;
    int line1_end;
    int line2_end;
  };
  const Rect list1{120, 1320, 3375, 1500};
  const Rect list2{120, 2880, 3375, 1860};
  // The headless frame is 120 twips wide: the inner width is the outer width less 120.
  const Case cases[] = {
      {0, {6000, 699}, list1, list2, 1800, 2640},  // too low: nothing changes
      {0, {4000, 6000}, {120, 1320, 3655, 3980}, list2, 3880, 3880},
      {4, {4000, 6000}, {120, 1320, 3655, 1500}, {120, 2880, 3655, 2420}, 3880, 3880},
      {0, {300, 1500}, {120, 1320, 0, 0}, list2, 180, 180},  // negative sizes become 0
      {-1, {4000, 3000}, {120, 1320, 3655, 1500}, {120, 2880, 3655, 0}, 3880, 3880},
  };
  for (const Case& c : cases) {
    TestWindow window;
    Platform platform{window, downloader_, database_, charset_, shell_, clock_, environment_};
    Form1 form(platform);
    form.state().settings.debug_level = c.debug_level;
    window.ResizeTo(c.outer);
    SCOPED_TRACE(std::to_string(c.outer.width) + "x" + std::to_string(c.outer.height));
    EXPECT_EQ(window.Place(Control::List1), c.list1);
    EXPECT_EQ(window.Place(Control::List2), c.list2);
    EXPECT_EQ(window.Line(Control::Line1), (LineEnds{0, 0, c.line1_end, 0}));
    EXPECT_EQ(window.Line(Control::Line2), (LineEnds{0, 15, c.line2_end, 15}));
  }
}

TEST_F(Form1Test, MenuItems) {
  Start(kOneStation);
  const std::vector<std::u16string> log = LogLines();
  window_.Click(Control::mnu_debstp2);
  EXPECT_TRUE(window_.Checked(Control::mnu_debstp2));
  EXPECT_FALSE(window_.Checked(Control::mnu_deblst2vis));
  window_.Click(Control::mnu_deblst2vis);
  window_.Click(Control::mnu_debempall);
  window_.Click(Control::mnu_debstp2);
  EXPECT_FALSE(window_.Checked(Control::mnu_debstp2));
  EXPECT_TRUE(window_.Checked(Control::mnu_deblst2vis));
  EXPECT_TRUE(window_.Checked(Control::mnu_debempall));
  // The disabled items have no action: no log line, message or shell call.
  for (Control item : {Control::mnu_chaOut, Control::mnu_autIn, Control::mnu_chIn}) {
    EXPECT_FALSE(window_.Enabled(item));
    window_.Click(item);
  }
  EXPECT_EQ(LogLines(), log);
  EXPECT_TRUE(window_.Messages().empty());
  EXPECT_TRUE(shell_.calls.empty());
}

#if !defined(_WIN32)
TEST_F(Form1Test, MaintenanceCommandsRunInsideABatchsYieldAndTheBatchGoesOn) {
  const fs::path db_dir = dir_ / "epg";
  fs::create_directories(db_dir);
  testing::CreateGuideDb(db_dir / "mAgicTV5.mdb");
  testing::RawDb(db_dir / "mAgicTV5.mdb")
      .Exec(
          "INSERT INTO event (station_code, event_code, start_date) VALUES "
          "('0101', 'A', '2026-12-21 00:00:00');" +
          guidedb::SampleAutoresSql(1));
  SqliteEngine engine(100);
  TestWindow window;
  window.SetLogMessages(false);
  Platform platform{window, downloader_, engine, charset_, shell_, clock_, environment_};
  Form1 form(platform);
  WriteFile(dir_ / "norvex.ini",
            charset_.Utf8ToSJis("mdb=" + db_dir.string() + "/\r\n" + kOneStation));
  form.Load();
  const std::vector<std::u16string> log = window.Items(Control::List1);

  int commands_at_download = -1;
  window.SetYieldHook([&] {
    if (commands_at_download >= 0 || !CaptionRunning(window)) return;
    commands_at_download = static_cast<int>(downloader_.calls.size());
    window.Click(Control::mnu_delallev);  // the confirmation takes OK
    window.Click(Control::mnu_autOut);
    window.Click(Control::mnu_compact);
    window.Click(Control::mnu_dbfold);
    EXPECT_TRUE(CaptionRunning(window));
  });
  window.Click(Control::Command1);
  EXPECT_EQ(commands_at_download, 1);
  EXPECT_EQ(downloader_.calls.size(), 8u);  // "ALL": the batch went on over every day
  EXPECT_EQ(testing::RawDb(db_dir / "mAgicTV5.mdb").Rows("SELECT count(*) FROM event"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(ReadFile(dir_ / "autores.prn").substr(0, 4), charset_.Utf8ToSJis("ニュ"));
  EXPECT_FALSE(fs::exists(db_dir / "mAgicTV5.mdb.tmp"));
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].verb, "folder");
  ASSERT_EQ(window.Messages().size(), 2u);  // the two confirmations, no failure
  // No command logged anything; the batch's own lines follow the start-up lines.
  const std::vector<std::u16string> after = window.Items(Control::List1);
  ASSERT_GT(after.size(), log.size());
  EXPECT_TRUE(std::equal(log.begin(), log.end(), after.begin()));
  EXPECT_EQ(std::count(after.begin(), after.end(), u"+++++"), 8);
  EXPECT_EQ(window.Text(Control::Command1), kCaptionIdle);
}
#endif

}  // namespace
}  // namespace norvex
