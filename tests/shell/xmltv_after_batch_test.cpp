// The XMLTV file after a change to the guide database: written when a batch's summary says it
// replaced a station's day (however the batch ended) or a deletion or compaction took effect,
// and an xmltv= line is set; a file that cannot be written leaves the import as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "base/replace_file.h"
#include "base/text.h"
#include "guidedb/guide_database.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/form1.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/platform_charset.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"
#include "tests/support/xmltv_tools.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::ReadFile;
using testing::RecordingShell;
using testing::SetClock;
using testing::TempDir;
using testing::TestWindow;
using testing::WorkingDirectory;
using testing::WriteFile;

class XmltvAfterBatch : public ::testing::Test {
 protected:
  XmltvAfterBatch() {
    fs::create_directory(dir_ / "epgdata");
    testing::CreateGuideDb(dir_ / "epgdata" / kGuideDatabaseName);
  }

  // Loads the settings: the guide database, one station, and the extra lines.
  void Start(const std::string& extra) {
    const std::string ini =
        "mdb=" + (dir_ / "epgdata").string() + "/\r\n2000NHK総合,0101\r\n" + extra;
    WriteFile(dir_ / "norvex.ini", charset_.Utf8ToSJis(ini));
    form_.Load();
  }

  // Runs one batch of one day that does what body does with the guide database; its summary
  // says it got the whole day, and replaced the station's day when body returns true.
  void Batch(const std::function<bool(DatabaseConnection&)>& body) {
    form_.SetBatchRunner([&](AppState& state, const BatchServices& p, std::optional<DayRange>) {
      auto db = p.database.Open(GuideDatabasePath(state.settings), "");
      state.summary.stations = 1;
      state.summary.days_asked = 1;
      state.summary.days_arrived = 1;
      state.summary.guide_written = body(*db);
      if (state.summary.guide_written) state.summary.station_days_stored = 1;
    });
    window_.Click(Control::Command1);
  }

  static bool Store(DatabaseConnection& db, const std::u16string& title, int hour, int day = 22) {
    db.Begin();
    db.Execute(
        "INSERT INTO event (station_code, event_code, start_date, event_stime, event_etime, "
        "event_content, key_code) VALUES ('0101', ?, ?, ?, ?, ?, 'B*')",
        {title, DateTime{2026, 12, day}, DateTime{2026, 12, day, hour},
         DateTime{2026, 12, day, hour + 1}, title});
    db.Commit();
    return true;
  }

  // Whether the XMLTV file holds the text.
  bool FileHolds(const std::string& text) const {
    return ReadFile(dir_ / "guide.xml").find(text) != std::string::npos;
  }

  std::vector<std::u16string> XmltvLines() const {
    std::vector<std::u16string> lines;
    for (const std::u16string& line : window_.Items(Control::List1)) {
      if (line.starts_with(u"XMLTV")) lines.push_back(line);
    }
    return lines;
  }

  TempDir dir_;
  WorkingDirectory cwd_{dir_.path()};
  TestWindow window_;
  testing::ScriptedDownloader downloader_{-1};
  SqliteEngine engine_;
  PlatformCharset charset_;
  RecordingShell shell_;
  SetClock clock_{{2026, 12, 22, 9, 5, 3}};
  FakeEnvironment environment_;
  Platform platform_{window_, downloader_, engine_, charset_, shell_, clock_, environment_};
  Form1 form_{platform_};
};

TEST_F(XmltvAfterBatch, EveryBatchThatStoredWritesTheFileAfresh) {
  Start("xmltv=guide.xml\r\n");  // relative: in the working folder
  const fs::path file = dir_ / "guide.xml";
  Batch([](DatabaseConnection& db) { return Store(db, u"最初のドラマ", 6); });
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(ReadFile(file).find("最初のドラマ"), std::string::npos);
  EXPECT_EQ(XmltvLines(),
            std::vector<std::u16string>{u"XMLTV ファイル " + Utf8ToText(file.string()) +
                                        u" に書き出しました (1局 1番組)"});
  EXPECT_FALSE(form_.xmltv_failed());
  const testing::ToolRun validated = testing::ValidateXmltv(file);
  EXPECT_EQ(validated.status, 0) << validated.output;

  Batch([](DatabaseConnection& db) { return Store(db, u"次のドラマ", 8); });
  const std::string second = ReadFile(file);
  EXPECT_NE(second.find("最初のドラマ"), std::string::npos);
  EXPECT_NE(second.find("次のドラマ"), std::string::npos);
  EXPECT_EQ(XmltvLines().size(), 2u);
}

// The file is the guide's window: from yesterday's broadcast day (Japan's) on, whatever history
// the database keeps.
TEST_F(XmltvAfterBatch, TheFileHoldsTheGuideFromYesterdayOn) {
  Start("xmltv=guide.xml\r\n");
  Batch([](DatabaseConnection& db) {
    return Store(db, u"先月の番組", 6, 1) && Store(db, u"おとといの番組", 6, 20) &&
           Store(db, u"昨日の番組", 6, 21) && Store(db, u"今日の番組", 6, 22) &&
           Store(db, u"明日の番組", 6, 23);
  });
  EXPECT_FALSE(FileHolds("先月の番組"));
  EXPECT_FALSE(FileHolds("おとといの番組"));
  EXPECT_TRUE(FileHolds("昨日の番組"));
  EXPECT_TRUE(FileHolds("今日の番組"));
  EXPECT_TRUE(FileHolds("明日の番組"));
  EXPECT_EQ(XmltvLines(), std::vector<std::u16string>{u"XMLTV ファイル " +
                                                      Utf8ToText((dir_ / "guide.xml").string()) +
                                                      u" に書き出しました (1局 3番組)"});
}

TEST_F(XmltvAfterBatch, ABatchThatChangedNothingLeavesTheFileAlone) {
  Start("xmltv=guide.xml\r\n");
  WriteFile(dir_ / "guide.xml", "earlier");
  Batch([](DatabaseConnection& db) {
    db.Query("SELECT * FROM event", {});
    db.Begin();
    db.Execute("DELETE FROM event", {});
    db.Rollback();
    return false;
  });
  EXPECT_EQ(ReadFile(dir_ / "guide.xml"), "earlier");
  EXPECT_TRUE(XmltvLines().empty());
}

TEST_F(XmltvAfterBatch, WithoutAnXmltvLineNothingIsWritten) {
  Start("");
  Batch([](DatabaseConnection& db) { return Store(db, u"ドラマ", 6); });
  EXPECT_TRUE(XmltvLines().empty());
  EXPECT_FALSE(form_.xmltv_failed());
  EXPECT_EQ(
      std::count_if(fs::directory_iterator(dir_.path()), fs::directory_iterator(),
                    [](const fs::directory_entry& e) { return e.path().extension() == ".xml"; }),
      0);
}

TEST_F(XmltvAfterBatch, AFileThatCannotBeWrittenIsLoggedAndTheImportStands) {
  Start("xmltv=" + (dir_ / "none" / "guide.xml").string() + "\r\n");
  Batch([](DatabaseConnection& db) { return Store(db, u"ドラマ", 6); });
  EXPECT_EQ(XmltvLines(),
            std::vector<std::u16string>{u"XMLTV ファイル " +
                                        Utf8ToText((dir_ / "none" / "guide.xml").string()) +
                                        u" を書けません: フォルダがありません"});
  EXPECT_TRUE(form_.xmltv_failed());
  // The batch itself got everything; the export's failure alone makes the run fall short.
  EXPECT_EQ(form_.exit_status(), kExitIncomplete);
  EXPECT_TRUE(environment_.end_statuses.empty());
  EXPECT_EQ(
      testing::RawDb(dir_ / "epgdata" / kGuideDatabaseName).Rows("SELECT event_content FROM event"),
      (std::vector<std::vector<std::string>>{{"ドラマ"}}));
  EXPECT_EQ(window_.Text(Control::Command1), kCaptionIdle);

  // The next batch that writes it clears the flag.
  form_.state().settings.xmltv_path = u"guide.xml";
  Batch([](DatabaseConnection& db) { return Store(db, u"次", 8); });
  EXPECT_FALSE(form_.xmltv_failed());
  EXPECT_EQ(form_.exit_status(), 0);
}

// A batch that does not return (the window closed in one of its yields, an untrapped failure)
// still leaves the XMLTV file as it leaves the database, before the log's last line.
TEST_F(XmltvAfterBatch, ABatchEndedByACloseOrAFailureStillWritesTheFile) {
  Start("xmltv=guide.xml\r\n");
  form_.SetBatchRunner([&](AppState& state, const BatchServices& p, std::optional<DayRange>) {
    Store(*p.database.Open(GuideDatabasePath(state.settings), ""), u"途中のドラマ", 6);
    state.summary.guide_written = true;
    p.screen.Yield();
    throw std::runtime_error("接続が切れました");
  });
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "failed");
    testing::RawDb(dir_ / "epgdata" / kGuideDatabaseName).Exec("DELETE FROM event");
    fs::remove(dir_ / "guide.xml");
    window_.SetYieldHook([&] {
      if (closed) window_.Close();
    });
    environment_.end_statuses.clear();
    EXPECT_THROW(window_.Click(Control::Command1), ProcessEnded);
    EXPECT_EQ(environment_.end_statuses, std::vector<int>{closed ? kExitIncomplete : 1});
    ASSERT_TRUE(fs::exists(dir_ / "guide.xml"));
    EXPECT_TRUE(FileHolds("途中のドラマ"));
    const std::vector<std::u16string> log = window_.Items(Control::List1);
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[log.size() - 2].starts_with(u"XMLTV ファイル "))
        << TextToUtf8(log[log.size() - 2]);
    EXPECT_TRUE(log.back().starts_with(u"End "));
    const testing::ToolRun validated = testing::ValidateXmltv(dir_ / "guide.xml");
    EXPECT_EQ(validated.status, 0) << validated.output;
  }
}

// Each deletion or compaction of the database menu that took effect writes the file afresh; one
// that the user cancelled leaves it alone.
TEST_F(XmltvAfterBatch, EachDeletionOrCompactionRewritesTheFile) {
  Start("xmltv=guide.xml\r\n");
  struct Case {
    const char* name;
    Control item;
    bool confirmed;
    bool programme_stays;
  };
  const Case cases[] = {
      {"deletion cancelled", Control::mnu_delallev, false, true},
      {"compaction cancelled", Control::mnu_compact, false, true},
      {"compaction", Control::mnu_compact, true, true},
      {"the station", Control::mnu_del1kalld, true, false},
      {"before today", Control::mnu_delallbef, true, false},
      {"everything", Control::mnu_delallev, true, false},
  };
  window_.SetText(Control::Combo1, u"0101");  // the station of この局　全日　削除
  int hour = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string title = u"昨日の番組" + Decimal(hour);
    // Yesterday's, so that deleting what lies before today takes it.
    Batch([&](DatabaseConnection& db) { return Store(db, title, hour, 21); });
    ++hour;
    ASSERT_TRUE(FileHolds(TextToUtf8(title)));
    const size_t lines = XmltvLines().size();
    if (!c.confirmed) window_.QueueAnswer(Answer::kCancel);
    window_.Click(c.item);
    EXPECT_EQ(XmltvLines().size(), lines + (c.confirmed ? 1 : 0));
    EXPECT_EQ(FileHolds(TextToUtf8(title)), c.programme_stays);
  }
}

// A batch that writes 20,000 programmes: their export yields many times.
bool WriteLongGuide(DatabaseConnection& db) {
  db.Begin();
  for (int k = 0; k < 20000; ++k) {
    const DateTime start = AddSeconds(DateTime{2026, 12, 22, 5}, int64_t{60} * k);
    db.Execute(
        "INSERT INTO event (station_code, event_code, start_date, event_stime, event_etime, "
        "event_content, key_code) VALUES ('0101', ?, ?, ?, ?, ?, 'B*')",
        {Decimal(k), DateTime{2026, 12, 22}, start, AddSeconds(start, 60), u"番組" + Decimal(k)});
  }
  db.Commit();
  return true;
}

// A deletion chosen while the export reads the database is not run: it would wait on the
// export's read. The export goes on to its end.
TEST_F(XmltvAfterBatch, ADeletionChosenDuringTheExportIsNotRun) {
  Start("xmltv=guide.xml\r\n");
  int yields = 0;
  window_.SetYieldHook([&] {
    if (++yields == 1) window_.Click(Control::mnu_delallev);
  });
  Batch(WriteLongGuide);
  ASSERT_GE(yields, 1);
  const std::vector<std::u16string> log = window_.Items(Control::List1);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      u"XMLTV ファイルを書き出している間は、この操作はできません"),
            log.end());
  EXPECT_TRUE(window_.Messages().empty());  // not even its question
  EXPECT_EQ(
      testing::RawDb(dir_ / "epgdata" / kGuideDatabaseName).Rows("SELECT count(*) FROM event"),
      (std::vector<std::vector<std::string>>{{"20000"}}));
  const std::vector<std::u16string> xmltv = XmltvLines();
  EXPECT_EQ(std::count_if(xmltv.begin(), xmltv.end(),
                          [](const std::u16string& line) {
                            return line.find(u"に書き出しました") != std::u16string::npos;
                          }),
            1);
  EXPECT_TRUE(FileHolds("番組19999"));
}

// During the export only the database menu's item that leaves the database alone runs.
TEST_F(XmltvAfterBatch, DuringTheExportOnlyTheFolderOfTheDatabaseMenuOpens) {
  Start("xmltv=guide.xml\r\n");
  const Control items[] = {Control::mnu_dbfold,    Control::mnu_autOut,   Control::mnu_del1kalld,
                           Control::mnu_delallbef, Control::mnu_delallev, Control::mnu_compact};
  int yields = 0;
  window_.SetYieldHook([&] {
    if (++yields > 1) return;
    for (Control item : items) window_.Click(item);
  });
  Batch(WriteLongGuide);
  ASSERT_GE(yields, 1);
  const std::vector<std::u16string> log = window_.Items(Control::List1);
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       u"XMLTV ファイルを書き出している間は、この操作はできません"),
            5);
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].verb, "folder");
  EXPECT_TRUE(window_.Messages().empty());
  EXPECT_FALSE(fs::exists(dir_ / "autores.prn"));
  EXPECT_EQ(
      testing::RawDb(dir_ / "epgdata" / kGuideDatabaseName).Rows("SELECT count(*) FROM event"),
      (std::vector<std::vector<std::string>>{{"20000"}}));
}

TEST_F(XmltvAfterBatch, ALongExportYieldsAndAnEndRequestStopsIt) {
  Start("xmltv=guide.xml\r\n");
  int batches = 0;
  int yields = 0;
  // While the export runs a click on Command1 starts nothing; then the end request comes, as
  // the front end's watch closes the window at a yield.
  window_.SetYieldHook([&] {
    ++yields;
    if (yields == 1) window_.Click(Control::Command1);
    if (yields == 2) window_.Close();
  });
  form_.SetBatchRunner([&](AppState& state, const BatchServices& p, std::optional<DayRange>) {
    ++batches;
    auto db = p.database.Open(GuideDatabasePath(state.settings), "");
    db->Begin();
    for (int k = 0; k < 20000; ++k) {
      const DateTime start = AddSeconds(DateTime{2026, 12, 22, 5}, int64_t{60} * k);
      db->Execute(
          "INSERT INTO event (station_code, event_code, start_date, event_stime, event_etime, "
          "event_content, key_code) VALUES ('0101', ?, ?, ?, ?, ?, 'B*')",
          {Decimal(k), DateTime{2026, 12, 22}, start, AddSeconds(start, 60), u"番組" + Decimal(k)});
    }
    db->Commit();
    state.summary.guide_written = true;
  });
  EXPECT_THROW(window_.Click(Control::Command1), ProcessEnded);
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(yields, 2);
  EXPECT_FALSE(fs::exists(dir_ / "guide.xml"));  // the stopped export wrote nothing
  EXPECT_TRUE(XmltvLines().empty());
  EXPECT_TRUE(window_.Items(Control::List1).back().starts_with(u"End "));
  EXPECT_EQ(environment_.end_statuses, std::vector<int>{kExitIncomplete});
}

TEST_F(XmltvAfterBatch, ATargetThatIsNoExportOfOursIsRefusedAndStaysAsItWas) {
  const fs::path db = dir_ / "epgdata" / kGuideDatabaseName;
  WriteFile(dir_ / "notes.txt", "my notes");
  WriteFile(dir_ / "empty.xml", "");
  fs::create_symlink(db, dir_ / "linked.xml");
  struct Case {
    std::string target;
    std::u16string reason;
    bool database = false;  // its bytes change with every batch; it must stay a database
  };
  const std::u16string not_ours = u"norvex4 が書いた XMLTV ファイルではないので上書きしません";
  const Case cases[] = {
      {"epgdata/mAgicTV5.mdb", u"ガイドデータベースなので上書きしません", true},
      {(dir_ / "epgdata/./mAgicTV5.mdb").string(), u"ガイドデータベースなので上書きしません", true},
      {"linked.xml", u"ガイドデータベースなので上書きしません", true},
      {"epgdata/mAgicTV5.mdb.norvex01", u"ガイドデータベースのバックアップなので上書きしません"},
      {"epgdata/mAgicTV5.mdb.norvex05", u"ガイドデータベースのバックアップなので上書きしません"},
      {"norvex.ini", u"設定ファイルなので上書きしません"},
      {"norvex3log.txt", u"ログファイルなので上書きしません"},
      {"norvex4.lock", u"作業フォルダのロックなので上書きしません"},
      {"notes.txt", not_ours},
      {"empty.xml", not_ours},
  };
  Start("");
  ASSERT_TRUE(fs::exists(db.string() + ".norvex01"));
  int hour = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const fs::path target = ReplacedFile(c.target);
    const bool existed = fs::exists(target);
    const std::string before = existed && !c.database ? ReadFile(target) : "";
    form_.state().settings.xmltv_path = Utf8ToText(c.target);
    const size_t lines = XmltvLines().size();
    Batch([&](DatabaseConnection& d) { return Store(d, u"ドラマ" + Decimal(hour), hour); });
    ++hour;
    ASSERT_EQ(XmltvLines().size(), lines + 1);
    EXPECT_EQ(XmltvLines().back(), u"XMLTV ファイル " +
                                       Utf8ToText(fs::absolute(c.target).string()) +
                                       u" を書けません: " + c.reason);
    EXPECT_TRUE(form_.xmltv_failed());
    EXPECT_EQ(form_.exit_status(), kExitIncomplete);
    EXPECT_EQ(fs::exists(target), existed);
    if (existed && !c.database) {
      EXPECT_TRUE(ReadFile(target) == before);
    }
    const fs::path partial = target.string() + ".tmp";
    if (c.target == std::string(kLogFileName)) {
      // That name is the running log's own.
      EXPECT_EQ(ReadFile(partial).find("<tv"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(partial));
    }
  }
  // The database is still one, with every batch's rows.
  EXPECT_EQ(testing::RawDb(db).Rows("SELECT count(*) FROM event"),
            (std::vector<std::vector<std::string>>{{std::to_string(std::size(cases))}}));
}

}  // namespace
}  // namespace norvex
