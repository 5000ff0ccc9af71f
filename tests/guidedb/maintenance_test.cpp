#include "guidedb/maintenance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/jet_lock_limit.h"
#include "tests/support/platform_charset.h"
#include "tests/support/recording_screen.h"
#include "tests/support/test_support.h"
#include "tools/guidedb/sample_autores.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::CreateGuideDb;
using testing::RawDb;
using testing::ReadFile;
using testing::RecordingShell;
using testing::TempDir;
using testing::WorkingDirectory;
using testing::WriteFile;
using Rows = std::vector<std::vector<std::string>>;
using Command = void (*)(MaintenanceContext&);
using Box = testing::RecordingScreen::Box;
using Step = SqliteEngine::CompactStep;

// Every file under a folder with its bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
  }
  return files;
}

// Reads a new day on every call after the first: 23:59:59 of the 3rd, then 00:00 of the 4th, in
// Japan.
class MidnightClock : public Clock {
 public:
  DateTime Now() const override { return FromSerialSeconds(UnixSeconds() + kJapanOffsetSeconds); }
  int64_t UnixSeconds() const override {
    const DateTime japan =
        reads_++ == 0 ? DateTime{2024, 5, 3, 23, 59, 59} : DateTime{2024, 5, 4, 0, 0, 0};
    return ToSerialSeconds(japan) - kJapanOffsetSeconds;
  }

 private:
  mutable int reads_ = 0;
};

class MaintenanceTest : public ::testing::Test {
 protected:
  MaintenanceTest() {
    fs::create_directories(db_dir_);
    CreateGuideDb(db_file_);
    // Yesterday, today and tomorrow of the clock for two stations; autores is never touched.
    RawDb(db_file_).Exec(
        "INSERT INTO station (station_code, station_name, start_date, link_station_code) VALUES "
        "('0101', 'NHK', '2024-05-02 00:00:00', '0101'), ('0101', 'NHK', '2024-05-03 00:00:00', "
        "'0101'), ('0102', 'ETV', '2024-05-03 00:00:00', '0102'), "
        "('0102', 'ETV', '2024-05-04 00:00:00', '0102');"
        "INSERT INTO event (station_code, event_code, start_date) VALUES "
        "('0101', 'A', '2024-05-02 00:00:00'), ('0101', 'B', '2024-05-03 00:00:00'), "
        "('0102', 'C', '2024-05-02 23:59:59'), ('0102', 'D', '2024-05-04 00:00:00');" +
        guidedb::SampleAutoresSql(2));
    settings_.database_directory = Utf8ToText(db_dir_.string() + "/");
    settings_.database_password = "pw5678";
  }

  Rows Table(const std::string& table) {
    return RawDb(db_file_).Rows("SELECT station_code, start_date FROM " + table +
                                " ORDER BY station_code, start_date");
  }
  std::vector<std::u16string> Log() const { return screen_.log; }
  fs::path Copy() const { return db_dir_ / "mAgicTV5.mdb.tmp"; }

  TempDir dir_;
  WorkingDirectory cwd_{dir_.path()};
  fs::path db_dir_ = dir_ / "epg";
  fs::path db_file_ = db_dir_ / "mAgicTV5.mdb";
  Settings settings_;
  PlatformCharset charset_;
  RecordingShell shell_;
  SetClock clock_{{2024, 5, 3, 10, 0, 0}};
  SqliteEngine engine_{100};
  // Every command reaches the database through it: Access SQL only.
  testing::AccessSqlGuard guard_{engine_};
  testing::RecordingScreen screen_;
  MaintenanceContext ctx_{screen_, guard_, charset_, shell_, clock_, settings_};
};

constexpr char16_t kRest[] =
    u"\r\r・おまかせ等は残ります。\r・D/B\u3000のサイズ自体は、小さくなりません。\r"
    u"・（D/B操作\u3000フォルダを開くで確認してください）";

TEST_F(MaintenanceTest, CancelInEveryConfirmationChangesNothing) {
  struct Case {
    Command command;
    std::u16string combo;
    std::u16string message;
  };
  const std::u16string station_rest =
      u"\r\r・おまかせ等は残ります。\r・D/B\u3000のサイズ自体は、小さくなりません。\r"
      u"・（D/B操作\u3000フォルダを開く で確認してください）";
  const Case cases[] = {
      {mnu_del1kalld_Click, u"0101",
       u"番組表から、この局[0101]のデータを削除します。" + station_rest},
      {mnu_del1kalld_Click, u"B今日明日",
       u"番組表から、この局[B今日明日]のデータを削除します。" + station_rest},
      {mnu_delallbef_Click, u"ALL", std::u16string(u"今日より昔のデータを削除します。") + kRest},
      {mnu_delallev_Click, u"ALL",
       std::u16string(u"番組表から、D/Lしたデータを\u3000全て削除します。") + kRest},
      {mnu_compact_Click, u"ALL",
       u"D/B\u3000の最適化（削除レコードをCutし、サイズを小さくします。）\r\r"
       u"・実行後にmAgicガイド等で確認ください"},
  };
  const auto before = Files(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.message));
    screen_.choice = c.combo;
    screen_.QueueAnswer(false);
    c.command(ctx_);
    ASSERT_FALSE(screen_.messages.empty());
    EXPECT_EQ(screen_.messages.back().text, c.message);
    EXPECT_EQ(screen_.messages.back().box, Box::kConfirm);
    EXPECT_EQ(Files(dir_.path()), before);
    EXPECT_TRUE(Log().empty());
  }
  EXPECT_EQ(screen_.messages.size(), std::size(cases));
}

TEST_F(MaintenanceTest, DeletionsTouchOnlyEventAndStation) {
  const Rows all_events = Table("event");
  const Rows all_stations = Table("station");
  const Rows autores = RawDb(db_file_).Rows("SELECT * FROM autores");
  struct Case {
    Command command;
    std::u16string combo;
    Rows events;
    Rows stations;
  };
  const Case cases[] = {
      {mnu_del1kalld_Click,
       u"0101",
       {{"0102", "2024-05-02 23:59:59"}, {"0102", "2024-05-04 00:00:00"}},
       {{"0102", "2024-05-03 00:00:00"}, {"0102", "2024-05-04 00:00:00"}}},
      // Only the first four characters name the station.
      {mnu_del1kalld_Click,
       u"0102 ETV",
       {{"0101", "2024-05-02 00:00:00"}, {"0101", "2024-05-03 00:00:00"}},
       {{"0101", "2024-05-02 00:00:00"}, {"0101", "2024-05-03 00:00:00"}}},
      // Today's rows stay; a time of day before midnight does not make a row today's.
      {mnu_delallbef_Click,
       u"ALL",
       {{"0101", "2024-05-03 00:00:00"}, {"0102", "2024-05-04 00:00:00"}},
       {{"0101", "2024-05-03 00:00:00"},
        {"0102", "2024-05-03 00:00:00"},
        {"0102", "2024-05-04 00:00:00"}}},
      {mnu_delallev_Click, u"ALL", {}, {}},
  };
  const std::string pristine = ReadFile(db_file_);
  // As one transaction, and where Jet's lock limit holds (here two rows a transaction): in
  // pieces, none of them over the bound, to the same end.
  for (const size_t bound : {0, 2}) {
    testing::JetLockLimit jet(guard_, bound, bound);
    MaintenanceContext ctx{screen_, jet, charset_, shell_, clock_, settings_};
    for (const Case& c : cases) {
      SCOPED_TRACE(TextToUtf8(c.combo) + ", bound " + std::to_string(bound));
      WriteFile(db_file_, pristine);
      screen_.choice = c.combo;
      const size_t before = jet.transactions().size();
      c.command(ctx);
      EXPECT_EQ(Table("event"), c.events);
      EXPECT_EQ(Table("station"), c.stations);
      EXPECT_EQ(RawDb(db_file_).Rows("SELECT * FROM autores"), autores);
      EXPECT_EQ(screen_.messages.back().box, Box::kConfirm);  // only the confirmation
      const std::vector<size_t> transactions(jet.transactions().begin() + before,
                                             jet.transactions().end());
      size_t rows = 0;
      for (size_t n : transactions) rows += n;
      EXPECT_EQ(rows,
                all_events.size() + all_stations.size() - c.events.size() - c.stations.size());
      if (bound == 0) {
        EXPECT_EQ(transactions.size(), 1u);
      } else {
        EXPECT_GT(transactions.size(), rows / bound);
        EXPECT_LE(jet.most_rows(), bound);
      }
    }
  }
  EXPECT_EQ(screen_.messages.size(), 2 * std::size(cases));
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(guard_.refusals().empty());
}

TEST_F(MaintenanceTest, ATextThatNamesNoStationOfTheDatabaseIsSaidToAndDeletesNothing) {
  // Day-range choices, a code of no stored station, a text whose start is no code.
  const char16_t* texts[] = {u"ALL", u"1", u"0103", u"B今日明日"};
  const char16_t* codes[] = {u"ALL", u"1", u"0103", u"B今日明"};
  const std::string pristine = ReadFile(db_file_);
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(TextToUtf8(texts[i]));
    testing::RecordingScreen screen;
    MaintenanceContext ctx{screen, guard_, charset_, shell_, clock_, settings_};
    screen.choice = texts[i];
    mnu_del1kalld_Click(ctx);
    EXPECT_EQ(ReadFile(db_file_), pristine);
    ASSERT_EQ(screen.messages.size(), 2u);
    EXPECT_EQ(screen.messages[0].box, Box::kConfirm);
    EXPECT_EQ(screen.messages[1].box, Box::kTell);
    const std::u16string head = u"この局[" + std::u16string(codes[i]) +
                                u"]のデータは D/B にありません。何も削除していません。";
    const std::u16string how =
        u"局は、ボタンの横の欄の先頭に局コード（norvex.ini の局の行のコンマの後の 4 "
        u"文字）を入力して"
        u"指定してください。";
    EXPECT_EQ(screen.messages[1].text, head + u"\r" + how);
    EXPECT_EQ(screen.log, std::vector<std::u16string>{head + u" " + how});
  }
  // A station that has rows only in one of the tables is one.
  RawDb(db_file_).Exec("DELETE FROM event WHERE station_code = '0102'");
  screen_.choice = u"0102";
  mnu_del1kalld_Click(ctx_);
  EXPECT_EQ(Table("station"),
            (Rows{{"0101", "2024-05-02 00:00:00"}, {"0101", "2024-05-03 00:00:00"}}));
  EXPECT_EQ(screen_.messages.size(), 1u);  // only the confirmation
  EXPECT_TRUE(Log().empty());
}

TEST_F(MaintenanceTest, EachDeletionBeforeTodayReadsTheClock) {
  // The clock passes midnight between the two statements: each uses the day it read.
  MidnightClock clock;
  MaintenanceContext ctx{screen_, guard_, charset_, shell_, clock, settings_};
  mnu_delallbef_Click(ctx);
  EXPECT_EQ(Table("event"),
            (Rows{{"0101", "2024-05-03 00:00:00"}, {"0102", "2024-05-04 00:00:00"}}));
  EXPECT_EQ(Table("station"), (Rows{{"0102", "2024-05-04 00:00:00"}}));
}

TEST_F(MaintenanceTest, DeletionThatFailsHalfWayUndoesItsFirstStatement) {
  struct Case {
    const char* trigger_body;
    const char* reason;
  };
  const Case cases[] = {
      {"SELECT json('{');", "malformed JSON"},
      {"SELECT RAISE(ABORT, 'kept');", "refused the deletion"},
  };
  const Command commands[] = {mnu_del1kalld_Click, mnu_delallbef_Click, mnu_delallev_Click};
  screen_.choice = u"0101";
  for (const Case& c : cases) {
    RawDb(db_file_).Exec(
        "DROP TRIGGER IF EXISTS t; CREATE TRIGGER t BEFORE DELETE ON station "
        "BEGIN " +
        std::string(c.trigger_body) + " END;");
    const std::string before = ReadFile(db_file_);
    for (Command command : commands) {
      SCOPED_TRACE(c.reason);
      command(ctx_);
      EXPECT_EQ(ReadFile(db_file_), before);
      EXPECT_NE(screen_.messages.back().text.find(Utf8ToText(c.reason)), std::u16string::npos)
          << TextToUtf8(screen_.messages.back().text);
    }
  }
}

TEST_F(MaintenanceTest, ExportWritesEveryRowInCodePage932) {
  RawDb(db_file_).Exec(
      "INSERT INTO autores (keyword1) VALUES (NULL);"
      "INSERT INTO autores (keyword1, Day, priority) VALUES ('Ⅲ髙橋🎬', -1, 0);");
  WriteFile(dir_ / "autores.prn", std::string(10000, 'x'));  // an earlier, longer export
  mnu_autOut_Click(ctx_);
  const std::string want =
      charset_.Utf8ToSJis(
          "ニュース,天気,交通,,01,0101,2024-05-01 00:00:00,2024-12-31 00:00:00,"
          "1899-12-30 19:00:00,1899-12-30 19:30:00,127,0,1,0\r\n"
          "映画,,,02,0102,2024-05-03 00:00:00,,1899-12-30 21:00:00,1899-12-30 23:15:00,64,1,2,1\r\n"
          ",,,,,,,,,,,,\r\n") +
      "\x87\x56\xfb\xfc\x8b\xb4?,,,,,,,,,-1,,0,\r\n";  // Ⅲ and 髙 exist in code page 932
  EXPECT_EQ(ReadFile(dir_ / "autores.prn"), want);
  EXPECT_FALSE(fs::exists(dir_ / "autores.prn.tmp"));
  EXPECT_TRUE(screen_.messages.empty());  // no confirmation, no completion message
  EXPECT_TRUE(Log().empty());

  RawDb(db_file_).Exec("DELETE FROM autores");
  mnu_autOut_Click(ctx_);
  EXPECT_EQ(ReadFile(dir_ / "autores.prn"), "");
}

TEST_F(MaintenanceTest, OpenFolderHandsTheDatabaseFolderToTheShell) {
  mnu_dbfold_Click(ctx_);
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].verb, "folder");
  EXPECT_EQ(shell_.calls[0].path, fs::path(db_dir_.string() + "/"));
  EXPECT_TRUE(screen_.messages.empty());

  settings_.database_directory = u"gone/";
  mnu_dbfold_Click(ctx_);
  EXPECT_EQ(shell_.calls.size(), 1u);
  ASSERT_EQ(screen_.messages.size(), 1u);
  EXPECT_NE(screen_.messages[0].text.find(Utf8ToText((dir_ / "gone").string())),
            std::u16string::npos);
  EXPECT_EQ(Log().size(), 1u);
}

// A database that cannot be used: every command says so with the path and the reason, changes
// nothing, and returns.
TEST_F(MaintenanceTest, FailuresAreShownAndChangeNothing) {
  struct Setup {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  std::unique_ptr<RawDb> lock;
  const Setup setups[] = {
      {"missing", [&] { fs::remove(db_file_); }, "unable to open database file"},
      {"not a database", [&] { WriteFile(db_file_, std::string(4096, 'J')); },
       "file is not a database"},
      {"locked",
       [&] {
         lock = std::make_unique<RawDb>(db_file_);
         lock->Exec("BEGIN EXCLUSIVE");
       },
       "database is locked"},
  };
  const Command commands[] = {mnu_autOut_Click, mnu_del1kalld_Click, mnu_delallbef_Click,
                              mnu_delallev_Click, mnu_compact_Click};
  const std::string pristine = ReadFile(db_file_);
  WriteFile(dir_ / "autores.prn", "earlier export\r\n");
  for (const Setup& s : setups) {
    for (Command command : commands) {
      SCOPED_TRACE(s.name);
      lock.reset();
      WriteFile(db_file_, pristine);
      s.make();
      const auto before = Files(dir_.path());
      testing::RecordingScreen screen;
      MaintenanceContext ctx{screen, guard_, charset_, shell_, clock_, settings_};
      screen.choice = u"0101";
      command(ctx);
      EXPECT_EQ(Files(dir_.path()), before);
      ASSERT_FALSE(screen.messages.empty());
      const std::u16string& text = screen.messages.back().text;
      EXPECT_EQ(screen.messages.back().box, Box::kTell);
      EXPECT_NE(text.find(Utf8ToText(db_file_.string())), std::u16string::npos) << TextToUtf8(text);
      EXPECT_NE(text.find(Utf8ToText(s.reason)), std::u16string::npos) << TextToUtf8(text);
      EXPECT_EQ(text.find(u"pw5678"), std::u16string::npos);
      ASSERT_EQ(static_cast<int>(screen.log.size()), 1);  // one log line, the same text
      EXPECT_NE(screen.log.at(0).find(Utf8ToText(s.reason)), std::u16string::npos);
    }
  }
}

TEST_F(MaintenanceTest, AWaitForAnotherProgramsLockIsLoggedAndTheCommandThenRuns) {
  SqliteEngine patient;  // the default wait
  const Command commands[] = {mnu_autOut_Click, mnu_delallev_Click};
  for (Command command : commands) {
    testing::NoticingScreen noticing;
    noticing.QueueAnswer(true);
    MaintenanceContext ctx{noticing, patient, charset_, shell_, clock_, settings_};
    {
      testing::LockHeldUntilLogged lock(db_file_, noticing);
      command(ctx);
    }
    ASSERT_FALSE(noticing.log.empty());
    EXPECT_EQ(noticing.log.front(),
              u"D/B が他のプログラムに使われているので、空くまで待っています");
    EXPECT_EQ(noticing.log.size(), 1u) << TextToUtf8(noticing.log.back());  // and no failure
  }
  EXPECT_EQ(RawDb(db_file_).Rows("SELECT count(*) FROM event"), (Rows{{"0"}}));
}

TEST_F(MaintenanceTest, WriteProtectedDatabaseIsRefused) {
  ASSERT_EQ(chmod(db_file_.c_str(), 0444), 0);
  const std::string pristine = ReadFile(db_file_);
  const Command commands[] = {mnu_del1kalld_Click, mnu_delallbef_Click, mnu_delallev_Click,
                              mnu_compact_Click};
  for (Command command : commands) {
    const int status = testing::RunAsUnprivileged([&] {
      command(ctx_);
      const std::u16string& text = screen_.messages.back().text;
      if (screen_.messages.back().box != Box::kTell) return 10;
      if (text.find(u"attempt to write a readonly database") == std::u16string::npos) return 11;
      return ReadFile(db_file_) == pristine ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(MaintenanceTest, UnwritableExportKeepsTheEarlierFile) {
  // The temporary name is taken by a folder: nothing can be written, the old export stays.
  WriteFile(dir_ / "autores.prn", "earlier export\r\n");
  fs::create_directories(dir_ / "autores.prn.tmp" / "x");
  mnu_autOut_Click(ctx_);
  EXPECT_EQ(ReadFile(dir_ / "autores.prn"), "earlier export\r\n");
  ASSERT_EQ(screen_.messages.size(), 1u);
  EXPECT_NE(screen_.messages[0].text.find(Utf8ToText((dir_ / "autores.prn.tmp").string())),
            std::u16string::npos)
      << TextToUtf8(screen_.messages[0].text);

  // The export itself is a folder: the rename fails and the partial file goes.
  fs::remove_all(dir_ / "autores.prn.tmp");
  fs::remove(dir_ / "autores.prn");
  fs::create_directories(dir_ / "autores.prn" / "x");
  mnu_autOut_Click(ctx_);
  EXPECT_TRUE(fs::is_directory(dir_ / "autores.prn" / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "autores.prn.tmp"));
  EXPECT_EQ(screen_.messages.size(), 2u);
}

TEST_F(MaintenanceTest, CompactionShrinksTheDatabaseAndKeepsEveryRow) {
  {
    RawDb db(db_file_);
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO event (station_code, event_code, start_date, event_content) "
        "SELECT '0103', 'E' || i, '2024-05-05 00:00:00', printf('%.200c', 'x') FROM n;"
        "DELETE FROM event WHERE station_code = '0103' AND CAST(substr(event_code, 2) AS "
        "INTEGER) % 3 != 0;");
  }
  const auto dump = [&] {
    RawDb db(db_file_);
    Rows all;
    for (const char* table : {"station", "event", "autores"}) {
      for (auto& row : db.Rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
        all.push_back(row);
      }
    }
    return all;
  };
  const Rows before = dump();
  const auto size_before = fs::file_size(db_file_);
  mnu_compact_Click(ctx_);
  EXPECT_EQ(screen_.messages.size(), 1u);  // the confirmation only
  EXPECT_TRUE(Log().empty());
  EXPECT_LT(fs::file_size(db_file_), size_before * 2 / 3);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(RawDb(db_file_).Rows("PRAGMA integrity_check"), (Rows{{"ok"}}));
  EXPECT_FALSE(fs::exists(Copy()));
}

TEST_F(MaintenanceTest, CompactionThatFailsAtAnyStepLeavesTheDatabase) {
  struct Case {
    Step step;
    // Throws, or spoils the copy so that the engine's own check fails.
    std::function<void(const fs::path& copy)> fault;
    const char* message_part;
  };
  const auto fail = [](const fs::path&) { throw std::runtime_error("injected fault"); };
  const Case cases[] = {
      {Step::kLock, fail, "while locking the database: injected fault"},
      {Step::kCopy, fail, "while writing the compacted copy"},
      {Step::kOpenCopy, fail, "while opening the compacted copy"},
      {Step::kCheckIntegrity, fail, "while checking the compacted copy's integrity"},
      {Step::kCountRows, fail, "while comparing the row counts of the copy: injected fault"},
      {Step::kReplace, fail, "while putting the copy in the database's place: injected fault"},
      {Step::kOpenCopy, [](const fs::path& copy) { WriteFile(copy, std::string(8192, 'J')); },
       "file is not a database"},
      {Step::kCountRows,
       [](const fs::path& copy) { RawDb(copy).Exec("DELETE FROM event WHERE event_code = 'A'"); },
       "table event holds 3 rows, not 4"},
      // The index now claims another column than the one it holds: only the integrity check
      // sees that.
      {Step::kOpenCopy,
       [](const fs::path& copy) {
         RawDb(copy).Exec(
             "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX "
             "event_by_date ON event (event_code)' WHERE name = 'event_by_date';");
       },
       "while checking the compacted copy's integrity"},
      {Step::kCheckIntegrity,
       [](const fs::path& copy) { fs::resize_file(copy, fs::file_size(copy) / 2); },
       "while checking the compacted copy's integrity"},
  };
  const std::string pristine = ReadFile(db_file_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_part);
    bool reached = false;
    engine_.SetCompactFaultHook([&](Step step, const fs::path& copy) {
      if (step != c.step) return;
      reached = true;
      c.fault(copy);
    });
    testing::RecordingScreen screen;
    MaintenanceContext ctx{screen, guard_, charset_, shell_, clock_, settings_};
    mnu_compact_Click(ctx);
    EXPECT_TRUE(reached);
    EXPECT_EQ(ReadFile(db_file_), pristine);
    EXPECT_FALSE(fs::exists(Copy()));
    ASSERT_EQ(screen.messages.size(), 2u);
    const std::u16string& text = screen.messages[1].text;
    EXPECT_EQ(text.substr(0, text.find(u'\r')), u"最適化できませんでした。D/B は元のままです。");
    EXPECT_NE(text.find(Utf8ToText(c.message_part)), std::u16string::npos) << TextToUtf8(text);
    EXPECT_EQ(static_cast<int>(screen.log.size()), 1);
  }
  // With no fault the same engine compacts.
  engine_.SetCompactFaultHook({});
  mnu_compact_Click(ctx_);
  EXPECT_EQ(screen_.messages.size(), 1u);
  EXPECT_FALSE(fs::exists(Copy()));
  EXPECT_EQ(Table("event").size(), 4u);
}

TEST_F(MaintenanceTest, CompactionLeavesACopyFromAnEarlierAttemptAndTheDatabase) {
  WriteFile(Copy(), "half a database from yesterday");
  const auto before = Files(dir_.path());
  mnu_compact_Click(ctx_);
  EXPECT_EQ(Files(dir_.path()), before);
  ASSERT_EQ(screen_.messages.size(), 2u);
  EXPECT_NE(screen_.messages[1].text.find(Utf8ToText(Copy().string())), std::u16string::npos);
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(MaintenanceTest, CompactionRefusesADatabaseThisProgramHasOpen) {
  // A rename under an open connection would send that connection's writes to the old file.
  auto connection = engine_.Open(db_file_, settings_.database_password);
  const std::string pristine = ReadFile(db_file_);
  mnu_compact_Click(ctx_);
  EXPECT_EQ(ReadFile(db_file_), pristine);
  ASSERT_EQ(screen_.messages.size(), 2u);
  EXPECT_NE(screen_.messages[1].text.find(u"open in this program"), std::u16string::npos);
  connection.reset();
  mnu_compact_Click(ctx_);
  EXPECT_EQ(screen_.messages.size(), 3u);  // the confirmation only
}

TEST_F(MaintenanceTest, EveryCommandSpeaksAccessSql) {
  const Command commands[] = {mnu_autOut_Click, mnu_del1kalld_Click, mnu_delallbef_Click,
                              mnu_delallev_Click, mnu_compact_Click};
  screen_.choice = u"0101";
  for (Command command : commands) {
    screen_.QueueAnswer(true);
    command(ctx_);
  }
  // The guard fails the test on a refusal; here it shows that every statement passed it.
  EXPECT_TRUE(guard_.refusals().empty());
  // The station's deletion first counts its programmes, which are found there.
  EXPECT_EQ(guard_.statements().size(), 1u + 3 + 2 + 2);
  EXPECT_TRUE(Log().empty()) << TextToUtf8(Log().front());
  EXPECT_EQ(Table("event"), Rows{});
  EXPECT_EQ(RawDb(db_file_).Rows("SELECT count(*) FROM autores"), (Rows{{"2"}}));
}

}  // namespace
}  // namespace norvex
