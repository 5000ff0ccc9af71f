#include "shell/backups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "base/text.h"
#include "guidedb/guide_database.h"
#include "shell/guide_database_setup.h"
#include "tests/support/database_doubles.h"
#include "tests/support/test_support.h"
#include "tests/support/test_window.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::CopyingEngine;
using testing::FakeEnvironment;
using testing::ReadFile;
using testing::TempDir;
using testing::TestWindow;
using testing::WriteFile;

class BackupsTest : public ::testing::Test {
 protected:
  fs::path Copy(int generation) const {
    return dir_ / ("mAgicTV5.mdb.norvex0" + std::to_string(generation));
  }
  std::u16string Directory() const { return Utf8ToText(dir_.path().string()) + u"/"; }
  // The copies 01 to 05 as "contents" or "-" when missing.
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (int g = 1; g <= 5; ++g) copies.push_back(fs::exists(Copy(g)) ? ReadFile(Copy(g)) : "-");
    return copies;
  }

  void Rotate() { RotateBackups(Directory(), window_, engine_, ""); }
  // A copy's name as the log shows it.
  std::u16string Shown(int generation) const {
    return PathToText(TextToPath(Directory() + u"mAgicTV5.mdb.norvex0" +
                                 static_cast<char16_t>(u'0' + generation)));
  }
  // Files left beside the copies under a temporary name.
  int Leftovers() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().extension() == ".tmp") ++n;
    }
    return n;
  }

  TempDir dir_;
  TestWindow window_;
  CopyingEngine engine_;
};

TEST_F(BackupsTest, FiveStartsKeepFiveGenerations) {
  const std::vector<std::vector<std::string>> expected = {
      {"db1", "-", "-", "-", "-"},         {"db2", "db1", "-", "-", "-"},
      {"db3", "db2", "db1", "-", "-"},     {"db4", "db3", "db2", "db1", "-"},
      {"db5", "db4", "db3", "db2", "db1"}, {"db6", "db5", "db4", "db3", "db2"},
  };
  for (size_t start = 0; start < expected.size(); ++start) {
    WriteFile(dir_ / "mAgicTV5.mdb", "db" + std::to_string(start + 1));
    Rotate();
    EXPECT_EQ(Copies(), expected[start]) << "start " << start + 1;
  }
  EXPECT_EQ(ReadFile(dir_ / "mAgicTV5.mdb"), "db6");  // the database itself is untouched
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(window_.Items(Control::List1),
            std::vector<std::u16string>(6, u"MDBバックアップ (mAgicTV5.mdb.norvex01-05)"));
}

TEST_F(BackupsTest, ABackupThatCannotBeMadeKeepsEveryCopy) {
  WriteFile(Copy(1), "old1");
  WriteFile(Copy(2), "old2");
  WriteFile(Copy(5), "old5");
  const std::vector<std::string> before = Copies();
  // No database at all: nothing to keep and nothing to say beyond the usual line.
  Rotate();
  EXPECT_EQ(Copies(), before);
  EXPECT_EQ(window_.Items(Control::List1).size(), 1u);
  // A database the engine cannot back up (locked by the recorder, damaged): the reason is logged.
  WriteFile(dir_ / "mAgicTV5.mdb", "db");
  engine_.failure = "database is locked";
  Rotate();
  EXPECT_EQ(Copies(), before);
  EXPECT_FALSE(fs::exists(dir_ / "mAgicTV5.mdb.norvex01.tmp"));
  EXPECT_EQ(
      window_.Items(Control::List1).back(),
      u"MDBバックアップができないので、今までのバックアップをそのまま残します: database is locked");
}

TEST_F(BackupsTest, ACopyWhoseNextNameIsTakenStays) {
  // 05 cannot be deleted (a non-empty folder holds its name), so no copy can move up: none of
  // them may be overwritten by the one below it, and the newest copy is still made.
  fs::create_directories(Copy(5) / "in-use");
  for (int g = 1; g <= 4; ++g) WriteFile(Copy(g), "old" + std::to_string(g));
  WriteFile(dir_ / "mAgicTV5.mdb", "db");
  Rotate();
  EXPECT_TRUE(fs::is_directory(Copy(5)));
  EXPECT_EQ(ReadFile(Copy(4)), "old4");
  EXPECT_EQ(ReadFile(Copy(3)), "old3");
  EXPECT_EQ(ReadFile(Copy(2)), "old2");
  EXPECT_EQ(ReadFile(Copy(1)), "db");

  // A directory that does not exist: nothing happens and nothing is thrown.
  RotateBackups(Directory() + u"missing/", window_, engine_, "");
}

TEST_F(BackupsTest, TwoRunsBackingUpOneDatabaseAtOnceEachKeepTheirCopy) {
  WriteFile(Copy(1), "old1");
  WriteFile(dir_ / "mAgicTV5.mdb", "db");
  // The run of another working folder with the same database starts while this one's copy is
  // being made, and goes through its whole rotation meanwhile.
  TestWindow other_window;
  engine_.after_copy = [&] {
    WriteFile(dir_ / "mAgicTV5.mdb", "db, a moment later");
    RotateBackups(Directory(), other_window, engine_, "");
  };
  Rotate();
  EXPECT_EQ(Copies(), (std::vector<std::string>{"db", "db, a moment later", "old1", "-", "-"}));
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(window_.Items(Control::List1).size(), 1u);
  EXPECT_EQ(other_window.Items(Control::List1).size(), 1u);
}

TEST_F(BackupsTest, EveryFailedStepOfTheRotationIsLogged) {
  // 05 cannot be removed and every copy up to 01 keeps its name, so the new copy cannot take
  // 01's place either (a non-empty folder holds it).
  fs::create_directories(Copy(5) / "in-use");
  for (int g = 2; g <= 4; ++g) WriteFile(Copy(g), "old" + std::to_string(g));
  fs::create_directories(Copy(1) / "in-use");
  WriteFile(dir_ / "mAgicTV5.mdb", "db");
  Rotate();
  const std::vector<std::u16string> lines = window_.Items(Control::List1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with(u"MDBバックアップ: " + Shown(5) + u" を削除できません: "))
      << TextToUtf8(lines[1]);
  EXPECT_TRUE(lines[2].starts_with(u"MDBバックアップ: " + Directory() + u"mAgicTV5.mdb.norvex01."))
      << TextToUtf8(lines[2]);
  EXPECT_NE(lines[2].find(u" を " + Shown(1) + u" に移せません: "), std::u16string::npos)
      << TextToUtf8(lines[2]);
  EXPECT_EQ(Leftovers(), 0);
  EXPECT_EQ(ReadFile(Copy(2)), "old2");
  EXPECT_EQ(ReadFile(Copy(4)), "old4");
}

TEST_F(BackupsTest, SetUpGuideDatabase) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::u16string mdb;
    std::u16string directory;
  };
  const std::u16string folder = std::filesystem::path::preferred_separator == '\\'
                                    ? u"\\Application Data\\I-O DATA\\mAgicTV\\ADAMS\\epgdata\\"
                                    : u"/Application Data/I-O DATA/mAgicTV/ADAMS/epgdata/";
  const Case cases[] = {
      {{{"USERPROFILE", "/home/ユーザ"}, {"HOME", "/home/u"}}, u"", u"/home/ユーザ" + folder},
      {{{"USERPROFILE", ""}, {"HOME", "/home/u"}}, u"", u"/home/u" + folder},
      {{{"HOME", "/home/u"}}, u"/srv/epg/", u"/srv/epg/"},
  };
  for (const Case& c : cases) {
    FakeEnvironment environment;
    environment.variables = c.variables;
    environment.variables["NORVEX_DB_PASSWORD"] = "s3cr3t";
    TestWindow window;
    Settings settings;
    settings.database_directory = c.mdb;
    SetUpGuideDatabase(settings, window, environment, engine_);
    EXPECT_EQ(settings.database_directory, c.directory);
    EXPECT_EQ(settings.database_password, "s3cr3t");
    EXPECT_EQ(window.Items(Control::List1),
              (std::vector<std::u16string>{u"mdbdir=[" + c.directory + u"]",
                                           u"MDBバックアップ (mAgicTV5.mdb.norvex01-05)"}));
  }

  // The backups are made in the directory that was settled.
  FakeEnvironment environment;
  TestWindow window;
  Settings settings;
  settings.database_directory = Directory();
  environment.variables["NORVEX_DB_PASSWORD"] = "pw";
  WriteFile(dir_ / "mAgicTV5.mdb", "db");
  engine_.passwords.clear();
  SetUpGuideDatabase(settings, window, environment, engine_);
  EXPECT_EQ(ReadFile(Copy(1)), "db");
  EXPECT_EQ(engine_.passwords, std::vector<std::string>{"pw"});
}

// A guide folder whose name has Japanese characters: the core makes every name from text.
TEST(JapaneseFileNames, BackupsAndTheGuideDatabaseAreFoundUnderTheirRealNames) {
  TempDir dir;
  const fs::path folder = dir.path() / u"録画ガイド";
  fs::create_directories(folder);
  WriteFile(folder / u"mAgicTV5.mdb", "guide");
  const std::u16string folder_text = PathToText(folder / "");
  // Backs up by copying, so that only the names are under test.
  CopyingEngine engine;
  TestWindow window;
  RotateBackups(folder_text, window, engine, "");
  EXPECT_EQ(ReadFile(folder / u"mAgicTV5.mdb.norvex01"), "guide");
  EXPECT_EQ(GuideDatabasePath(folder_text), folder / u"mAgicTV5.mdb");
  EXPECT_TRUE(fs::exists(GuideDatabasePath(folder_text)));
}

}  // namespace
}  // namespace norvex
