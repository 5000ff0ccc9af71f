// The ODBC engine of the Windows build under Wine: Wine's ODBC hands it to the host's unixODBC
// and the SQLite ODBC driver, so this proves the engine's Win32 side (wide calls, CopyFileW, share
// modes) and the statements through the Access SQL guard, not the Access driver itself.

#include <windows.h>

// <windows.h> names these as macros; the core's interfaces have methods of these names.
#undef MessageBox
#undef Yield

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/common/odbc/odbc_database.h"
#include "tests/guidedb/station_week.h"
#include "tests/platform/windows/host_file_name.h"
#include "tests/support/access_sql_guard.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The guide tables without row ids, as Jet tables are.
constexpr const char* kRowlessTables[] = {
    "CREATE TABLE station (station_code TEXT NOT NULL, station_name TEXT, start_date DATETIME NOT "
    "NULL, link_station_code TEXT, channel_number INTEGER NOT NULL DEFAULT 0, visible INTEGER NOT "
    "NULL DEFAULT 1, PRIMARY KEY (station_code, start_date)) WITHOUT ROWID",
    "CREATE TABLE event (station_code TEXT NOT NULL, event_code TEXT NOT NULL PRIMARY KEY, "
    "event_code2 TEXT, start_date DATETIME NOT NULL, event_stime DATETIME, event_etime DATETIME, "
    "event_content TEXT, event_column TEXT, key_code TEXT, reserve_flag INTEGER NOT NULL DEFAULT "
    "0, remark TEXT NOT NULL DEFAULT '') WITHOUT ROWID",
};

using testing::HostFileName;

// The host's SQLite driver, reaching the files this program names.
OdbcEngine HostSqlite(int lock_timeout_seconds) {
  OdbcEngine engine{kSqliteDriver, lock_timeout_seconds};
  engine.SetDriverFileName(HostFileName);
  return engine;
}

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

class Win32OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(file.parent_path());
    // SQLite takes an empty file for an empty database; the engine never creates one.
    WriteFile(file, "");
    auto db = odbc.Open(file, "");
    for (const char* sql : kRowlessTables) db->Execute(sql, {});
    // The tables are in the file named, not in one the driver found by another name.
    ASSERT_TRUE(ReadFile(file).starts_with(kSqliteHeader)) << "the driver wrote another file";
  }
  int64_t Count(const std::string& sql) {
    const std::vector<DbRow> rows = odbc.Open(file, "")->Query(sql, {});
    return std::get<int64_t>(rows.at(0).at(0));
  }

  TempDir dir;
  fs::path file = dir.path() / u"録画 ガイド" / u"mAgicTV5.mdb";
  OdbcEngine odbc = HostSqlite(1);
};

TEST_F(Win32OdbcTest, AWeekOfSeveralStationsADayWithoutRowIdsThroughTheGuard) {
  testing::AccessSqlGuard guard(odbc);
  const std::vector<std::u16string> codes = {u"0101", u"0104", u"0111"};
  for (const std::u16string mark : {u"一回目 ", u"二回目 "}) {
    auto db = guard.Open(file, "");
    for (std::vector<StationDay>& days : testing::StationWeek(DateTime{2026, 2, 2}, codes, mark)) {
      WriteStationDays(*db, days);
      for (const StationDay& day : days) EXPECT_TRUE(day.result.written);
    }
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM station"), 21);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM event"), 42);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM event WHERE event_content LIKE '二回目 %'"), 42);
  EXPECT_TRUE(guard.refusals().empty());
}

// The recorder keeps the file open in shared mode: a backup copies it (CopyFileW) and checks
// the copy; a compaction is refused with the reason, and nothing changes.
TEST_F(Win32OdbcTest, WhileAnotherProgramHoldsTheFileABackupIsMadeAndACompactionRefused) {
  odbc.set_file_copy_backups(true);
  {
    std::vector<std::vector<StationDay>> week =
        testing::StationWeek(DateTime{2026, 2, 2}, {u"0101"}, u"");
    auto db = odbc.Open(file, "");
    WriteStationDays(*db, week.front());
  }
  HANDLE recorder =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(recorder, INVALID_HANDLE_VALUE);
  const fs::path backup = file.parent_path() / u"mAgicTV5.mdb.norvex01";
  WriteFile(backup, "older backup");
  odbc.Backup(file, backup, "");
  EXPECT_EQ(ReadFile(backup), ReadFile(file));

  const std::string before = ReadFile(file);
  OdbcEngine access(kAccessDriver, 1);
  const fs::path copy = file.parent_path() / u"mAgicTV5.mdb.tmp";
  try {
    access.Compact(file, copy, "");
    ADD_FAILURE() << "compacted a file another program holds";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("録画ソフトを終了してから"), std::string::npos)
        << e.what();
  }
  CloseHandle(recorder);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_FALSE(fs::exists(copy));
}

// Another program writes to the database for a while: the day's write waits for it, with one
// notice and a yield at every pause, and then goes through. The wait reads a clock that the test
// steps by 250 ms at each look; the other program lets go after six looks.
TEST_F(Win32OdbcTest, AWriteWaitsOutAnotherProgramsLockWithANoticeAndYields) {
  OdbcEngine patient = HostSqlite(3);
  std::atomic<int> looks{0};
  patient.SetLockWaitClock([&looks] {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(250) * ++looks;
  });
  std::atomic<bool> locked{false};
  std::thread other([&] {
    auto holder = patient.Open(file, "");
    holder->Begin();
    holder->Execute("DELETE FROM event", {});
    locked = true;
    testing::WaitUntil([&looks] { return looks >= 6; });
    holder->Rollback();
  });
  ASSERT_TRUE(testing::WaitUntil([&locked] { return locked.load(); }));
  auto db = patient.Open(file, "");
  int notices = 0;
  int yields = 0;
  db->SetLockWaitNotice([&notices] { ++notices; });
  db->SetLockWaitYield([&yields] { ++yields; });
  std::vector<std::vector<StationDay>> week =
      testing::StationWeek(DateTime{2026, 2, 2}, {u"0101"}, u"");
  try {
    WriteStationDays(*db, week.front());
  } catch (...) {
    looks = 100;
    other.join();
    throw;
  }
  other.join();
  EXPECT_TRUE(week.front().front().result.written);
  EXPECT_EQ(notices, 1);
  EXPECT_GE(yields, 5);
  const std::vector<DbRow> rows = db->Query("SELECT COUNT(*) FROM event", {});
  EXPECT_EQ(std::get<int64_t>(rows.at(0).at(0)), 2);
}

// A zero-byte database opens as an empty one through the SQLite driver; its copy is refused and
// the good backup stays.
TEST_F(Win32OdbcTest, ABackupOfAZeroByteDatabaseIsRefusedAndTheGoodOneStays) {
  odbc.set_file_copy_backups(true);
  const fs::path backup = file.parent_path() / u"mAgicTV5.mdb.norvex01";
  odbc.Backup(file, backup, "");
  const std::string good = ReadFile(backup);
  const fs::path empty = file.parent_path() / u"empty.mdb";
  WriteFile(empty, "");
  try {
    odbc.Backup(empty, backup, "");
    ADD_FAILURE() << "backed up a zero-byte file";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("holds no tables"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(backup), good);
  EXPECT_FALSE(fs::exists(file.parent_path() / u"mAgicTV5.mdb.norvex01.part"));
}

// The driver list through SQLDriversW: Wine's ODBC hands on the host's, which has the SQLite
// driver and no Access driver, so a 32-bit program would name Windows' own as missing.
TEST(Win32OdbcDrivers, TheDriverManagerListsTheHostsDriversAndNoAccessDriver) {
  const std::vector<std::string> installed = InstalledOdbcDrivers();
  EXPECT_NE(std::find(installed.begin(), installed.end(), kSqliteDriver), installed.end())
      << ::testing::PrintToString(installed);
  EXPECT_EQ(ChooseAccessDriver(installed, false), kAccessDriver);
}

}  // namespace
}  // namespace norvex
