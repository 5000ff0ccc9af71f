#include "shell/database_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RecordingShell;
using testing::TempDir;
using testing::WorkingDirectory;
using Box = testing::RecordingScreen::Box;
using Handler = void (*)(MaintenanceContext&);

// A guide database that records what the handlers ask of it. Every open and compaction throws
// failure when it is set; a count query counts count rows, any other query gives rows; with
// waits, a connection's first statement runs its lock-wait notice.
class RecordedGuide : public DatabaseEngine {
 public:
  struct Statement {
    std::string sql;
    std::vector<DbValue> values;
  };

  // The failure check comes first, so a refused open leaves no entry in opened. The connection
  // keeps a reference to this object, which must therefore outlive it.
  std::unique_ptr<DatabaseConnection> Open(const fs::path& file, const std::string&) override {
    if (!failure.empty()) throw DatabaseError(failure);
    opened.push_back(file);
    return std::make_unique<Connection>(*this);
  }
  // Writes no file and ignores the second path, so a successful compaction shows up only as an
  // entry in compacted.
  void Compact(const fs::path& database, const fs::path&, const std::string&) override {
    if (!failure.empty()) throw DatabaseError(failure);
    compacted.push_back(database);
  }

  std::string failure;
  // The default of 1 lets a delete find rows; with 0 the station delete reports that there was
  // nothing to delete.
  int64_t count = 1;
  std::vector<DbRow> rows;
  bool waits = false;
  std::vector<fs::path> opened;
  std::vector<fs::path> compacted;
  std::vector<Statement> statements;

 private:
  class Connection : public DatabaseConnection {
   public:
    explicit Connection(RecordedGuide& guide) : guide_(guide) {}
    ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
      Run(sql, params);
      return ExecResult::kDone;
    }
    std::vector<DbRow> Query(std::string_view sql, const std::vector<DbValue>& params,
                             std::vector<std::string>*) override {
      Run(sql, params);
      // The match is on this exact prefix. A count query spelled otherwise would be given rows
      // instead of the single count value.
      if (sql.starts_with("SELECT COUNT(*)")) return {{guide_.count}};
      return guide_.rows;
    }
    void SetLockWaitNotice(std::function<void()> notice) override { notice_ = std::move(notice); }
    // Transaction calls leave no trace, so statements holds only what went through Execute and
    // Query.
    void Begin() override {}
    void Commit() override {}
    void Rollback() override {}

   private:
    void Run(std::string_view sql, const std::vector<DbValue>& params) {
      // The exchange empties notice_ before calling it, so the notice runs once per connection
      // even when several statements follow.
      if (guide_.waits && notice_) std::exchange(notice_, nullptr)();
      guide_.statements.push_back({std::string(sql), params});
    }
    RecordedGuide& guide_;
    std::function<void()> notice_;
  };
};

// Starts no file manager.
class RefusingShell : public RecordingShell {
 public:
  // Returns false without recording the call, which drives the handler into its failure message.
  bool OpenFolder(const fs::path&) override { return false; }
};

// Reads a new day on every call after the first: 23:59:59 of the 3rd, then 00:00 of the 4th, in
// Japan.
class MidnightClock : public Clock {
 public:
  // Goes through UnixSeconds, so both methods advance the same counter and either one counts as a
  // read.
  DateTime Now() const override { return FromSerialSeconds(UnixSeconds() + kJapanOffsetSeconds); }
  int64_t UnixSeconds() const override {
    const DateTime japan =
        reads_++ == 0 ? DateTime{2024, 5, 3, 23, 59, 59} : DateTime{2024, 5, 4, 0, 0, 0};
    // Takes off the offset that Now adds back, so Now gives exactly the Japanese time chosen
    // above.
    return ToSerialSeconds(japan) - kJapanOffsetSeconds;
  }

 private:
  mutable int reads_ = 0;
};

// Member order matters: cwd_ needs the path of dir_, and ctx_ comes last because it is built from
// the members above it. The constructor body fills settings_ only after ctx_ exists, so a context
// holding its own copy would miss the directory.
class DatabaseMenuTest : public ::testing::Test {
 protected:
  DatabaseMenuTest() {
    // Joining with an empty name adds the trailing separator, so a file name can be appended
    // directly to the text.
    settings_.database_directory = PathToText(dir_.path() / "");
    settings_.database_password = "pw5678";
  }

  TempDir dir_;
  WorkingDirectory cwd_{dir_.path()};
  Settings settings_;
  PlatformCharset charset_;
  RecordingShell shell_;
  testing::SetClock clock_{{2024, 5, 3, 10, 0, 0}};
  RecordedGuide guide_;
  testing::RecordingScreen screen_;
  MaintenanceContext ctx_{screen_, guide_, charset_, shell_, clock_, settings_};
};

constexpr char16_t kRest[] =
    u"\r\r・おまかせ等は残ります。\r・D/B\u3000のサイズ自体は、小さくなりません。\r"
    u"・（D/B操作\u3000フォルダを開くで確認してください）";

TEST_F(DatabaseMenuTest, CancelInEveryConfirmationTouchesNothingAndOkRunsTheCommand) {
  struct Case {
    Handler handler;
    std::u16string combo;
    std::u16string message;
  };
  // Differs from kRest by one blank, before the で of the last line. The messages are compared
  // whole, so the two cannot be merged.
  const std::u16string station_rest =
      u"\r\r・おまかせ等は残ります。\r・D/B\u3000のサイズ自体は、小さくなりません。\r"
      u"・（D/B操作\u3000フォルダを開く で確認してください）";
  const Case cases[] = {
      {mnu_del1kalld_Click, u"0101",
       u"番組表から、この局[0101]のデータを削除します。" + station_rest},
      // The whole text, not only the code that it starts with.
      {mnu_del1kalld_Click, u"B今日明日",
       u"番組表から、この局[B今日明日]のデータを削除します。" + station_rest},
      {mnu_delallbef_Click, u"ALL", std::u16string(u"今日より昔のデータを削除します。") + kRest},
      {mnu_delallev_Click, u"ALL",
       std::u16string(u"番組表から、D/Lしたデータを\u3000全て削除します。") + kRest},
      {mnu_compact_Click, u"ALL",
       u"D/B\u3000の最適化（削除レコードをCutし、サイズを小さくします。）\r\r"
       u"・実行後にmAgicガイド等で確認ください"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.message));
    RecordedGuide guide;
    testing::RecordingScreen screen;
    MaintenanceContext ctx{screen, guide, charset_, shell_, clock_, settings_};
    screen.choice = c.combo;
    screen.QueueAnswer(false);
    c.handler(ctx);
    ASSERT_EQ(screen.messages.size(), 1u);
    EXPECT_EQ(screen.messages[0].text, c.message);
    EXPECT_EQ(screen.messages[0].box, Box::kConfirm);
    EXPECT_TRUE(guide.opened.empty());
    EXPECT_TRUE(guide.compacted.empty());
    EXPECT_TRUE(screen.log.empty());

    screen.QueueAnswer(true);
    c.handler(ctx);
    // The deletes open one connection and the compaction calls Compact without opening any, so the
    // sum is 1 for either kind.
    EXPECT_EQ(guide.opened.size() + guide.compacted.size(), 1u);
    EXPECT_EQ(screen.messages.size(), 2u);  // the confirmation only
    EXPECT_TRUE(screen.log.empty());
  }
  // The folder is both the database directory and the working folder, so a file left in either
  // place would be found here.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_TRUE(shell_.calls.empty());
}

// A failure is shown under the first line of its command, then logged on one line and selected.
TEST_F(DatabaseMenuTest, AFailureIsShownUnderItsCommandsFirstLineAndLogged) {
  const std::u16string no_opener =
      settings_.database_directory + u": 開くプログラムを起動できません";
  struct Case {
    Handler handler;
    const char16_t* head;
    std::u16string reason;
  };
  // The line break inside the reason shows the difference between the box, which keeps it, and the
  // log, which must stay on one line.
  const std::u16string engine = u"stand-in\nfailure";
  const Case cases[] = {
      {mnu_dbfold_Click, u"フォルダを開けませんでした。", no_opener},
      {mnu_autOut_Click, u"おまかせを書き出せませんでした。前の autores.prn は元のままです。",
       engine},
      {mnu_del1kalld_Click, u"削除できませんでした。D/B は元のままです。", engine},
      {mnu_delallbef_Click, u"削除できませんでした。D/B は元のままです。", engine},
      {mnu_delallev_Click, u"削除できませんでした。D/B は元のままです。", engine},
      {mnu_compact_Click, u"最適化できませんでした。D/B は元のままです。", engine},
  };
  guide_.failure = "stand-in\nfailure";
  RefusingShell shell;
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.head));
    testing::RecordingScreen screen;
    MaintenanceContext ctx{screen, guide_, charset_, shell, clock_, settings_};
    screen.choice = u"0101";
    c.handler(ctx);
    ASSERT_FALSE(screen.messages.empty());
    // The last message is checked because the deletes and the compaction show their confirmation
    // first.
    EXPECT_EQ(screen.messages.back().box, Box::kTell);
    // The parentheses make a string first; without them two character pointers would be added,
    // which does not compile.
    EXPECT_EQ(screen.messages.back().text, c.head + (u"\r" + c.reason));
    EXPECT_EQ(screen.log,
              std::vector<std::u16string>{c.head + (u" " + LineBreaksToBlanks(c.reason))});
    EXPECT_EQ(screen.selected, 0);
  }
}

TEST_F(DatabaseMenuTest, TheStationCodeIsTheStartOfTheDayRangeBoxsText) {
  const std::u16string how =
      u"局は、ボタンの横の欄の先頭に局コード（norvex.ini の局の行のコンマの後の 4 文字）を入力して"
      u"指定してください。";
  struct Case {
    const char16_t* combo;
    int64_t rows;  // of the station, in each table
    const char16_t* code;
  };
  // The code is at most four characters, not bytes: "0102 ETV" gives "0102", and the five
  // characters of "B今日明日" give "B今日明".
  const Case cases[] = {
      {u"0102 ETV", 1, u"0102"},
      {u"01", 1, u"01"},  // shorter: the whole text
      {u"ALL", 0, u"ALL"},
      {u"B今日明日", 0, u"B今日明"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.combo));
    RecordedGuide guide;
    guide.count = c.rows;
    testing::RecordingScreen screen;
    MaintenanceContext ctx{screen, guide, charset_, shell_, clock_, settings_};
    screen.choice = c.combo;
    mnu_del1kalld_Click(ctx);
    ASSERT_FALSE(guide.statements.empty());
    for (const RecordedGuide::Statement& statement : guide.statements) {
      EXPECT_EQ(statement.values, std::vector<DbValue>{std::u16string(c.code)}) << statement.sql;
    }
    if (c.rows > 0) {
      EXPECT_EQ(screen.messages.size(), 1u);  // the confirmation only
      EXPECT_TRUE(screen.log.empty());
      continue;
    }
    // This message names the shortened code, whereas the confirmation before it shows the whole
    // text of the box.
    const std::u16string head = u"この局[" + std::u16string(c.code) +
                                u"]のデータは D/B にありません。何も削除していません。";
    ASSERT_EQ(screen.messages.size(), 2u);
    EXPECT_EQ(screen.messages[1].box, Box::kTell);
    EXPECT_EQ(screen.messages[1].text, head + u"\r" + how);
    EXPECT_EQ(screen.log, std::vector<std::u16string>{head + u" " + how});
  }
}

TEST_F(DatabaseMenuTest, BeforeTodayReadsTheGuidesDayForEachStatement) {
  // The clock passes midnight between the two statements: each uses the day it read, at 00:00.
  MidnightClock clock;
  MaintenanceContext ctx{screen_, guide_, charset_, shell_, clock, settings_};
  mnu_delallbef_Click(ctx);
  ASSERT_EQ(guide_.statements.size(), 2u);
  // The first read is 23:59:59 on the 3rd, yet the parameter is the 3rd at 00:00, so the time of
  // day must be dropped. A handler that read the clock once would give the 3rd twice.
  EXPECT_EQ(guide_.statements[0].values, (std::vector<DbValue>{DateTime{2024, 5, 3}}));
  EXPECT_EQ(guide_.statements[1].values, (std::vector<DbValue>{DateTime{2024, 5, 4}}));
}

TEST_F(DatabaseMenuTest, AWaitForAnotherProgramsLockIsLogged) {
  // The compaction is left out because it opens no connection here, so no notice could run.
  const Handler handlers[] = {mnu_autOut_Click, mnu_del1kalld_Click, mnu_delallbef_Click,
                              mnu_delallev_Click};
  guide_.waits = true;
  for (Handler handler : handlers) {
    testing::RecordingScreen screen;
    MaintenanceContext ctx{screen, guide_, charset_, shell_, clock_, settings_};
    handler(ctx);
    // One line is expected even from mnu_delallbef_Click, which runs two statements.
    EXPECT_EQ(screen.log, std::vector<std::u16string>{
                              u"D/B が他のプログラムに使われているので、空くまで待っています"});
    EXPECT_TRUE(std::none_of(screen.messages.begin(), screen.messages.end(),
                             [](const auto& m) { return m.box == Box::kTell; }));
  }
}

TEST_F(DatabaseMenuTest, TheFolderAndTheExportAreThoseOfTheSettingsAndTheWorkingFolder) {
  guide_.rows = {{std::u16string(u"ニュース"), Null{}, int64_t{7}}};
  mnu_autOut_Click(ctx_);
  mnu_dbfold_Click(ctx_);
  // The null becomes an empty field between two commas, and the row ends with CR LF. The bytes are
  // compared in Shift_JIS.
  EXPECT_EQ(ReadFile(dir_ / "autores.prn"), charset_.Utf8ToSJis("ニュース,,7\r\n"));
  // Only the export opens the database; the folder command goes through the shell alone.
  EXPECT_EQ(guide_.opened,
            std::vector<fs::path>{TextToPath(settings_.database_directory + u"mAgicTV5.mdb")});
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].path, TextToPath(settings_.database_directory));
  EXPECT_TRUE(screen_.messages.empty());  // no confirmation, no completion message
  EXPECT_TRUE(screen_.log.empty());
}

}  // namespace
}  // namespace norvex
