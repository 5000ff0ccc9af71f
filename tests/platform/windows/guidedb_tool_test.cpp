// norvex_guidedb_tool.exe under Wine, its output read from pipes: Japanese in code page 932, the
// driver's words in brackets. The database is the host's SQLite driver's (Wine has no Access
// driver), so its create can only fail, with the installer's reason.

#include <windows.h>

// <windows.h> names these as macros; the core's interfaces have methods of these names.
#undef MessageBox
#undef Yield

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/common/odbc/odbc_database.h"
#include "platform/windows/win32_charset.h"
#include "tests/platform/windows/host_file_name.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;

using testing::HostFileName;

// What one run left behind. The tests expect 0, 1 or 2, so the starting 99 matches none of them
// and still shows if the exit code could not be read.
struct ToolRun {
  DWORD status = 99;
  std::u16string out;  // decoded from code page 932
  std::u16string err;
  // Kept undecoded because the text no longer tells which encoding it came in: 表 is E8 A1 A8 in
  // UTF-8 but 95 5C in code page 932.
  std::string out_bytes;
};

// Reads until ReadFile fails, which on a pipe happens once every handle to its write end is
// closed. The caller must therefore have closed its own write end first, or this blocks for good.
std::string ReadAll(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// The tool run in folder with args, NORVEX_ODBC_DRIVER=SQLite3, its output to pipes.
ToolRun RunTool(const fs::path& folder, const std::wstring& args) {
  // TRUE makes both ends of each pipe inheritable; the tool needs only the write ends, so the read
  // ends are taken out of inheritance below.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("no pipe");
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  // The program's path is quoted in case it holds spaces; args go in as they are, so callers quote
  // their own. The string is not const because CreateProcessW may write into the buffer it is
  // given.
  std::wstring command_line =
      L"\"" + (fs::path(NORVEX_BINARY_DIR) / "norvex_guidedb_tool.exe").wstring() + L"\" " + args;
  PROCESS_INFORMATION process{};
  // The tool gets a copy of this process's environment (the null environment argument), so the
  // variable must be set before the start. It is removed right after, and the test process does
  // not keep it.
  SetEnvironmentVariableW(L"NORVEX_ODBC_DRIVER", L"SQLite3");
  const BOOL started =
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, folder.c_str(), &startup, &process);
  SetEnvironmentVariableW(L"NORVEX_ODBC_DRIVER", nullptr);
  // The tool holds its own inherited copies by now. With these left open the pipes would never
  // report their end, and ReadAll would not return.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) throw std::runtime_error("norvex_guidedb_tool.exe did not start");
  CloseHandle(process.hThread);
  ToolRun run;
  // Read before the wait below: a tool that filled the pipe would block in its write and never
  // exit.
  run.out_bytes = ReadAll(out_read);
  const std::string err_bytes = ReadAll(err_read);
  CloseHandle(out_read);
  CloseHandle(err_read);
  // The pipes can end before the process does, so its exit is waited for too. If the guard time
  // runs out, the status read is 259 (STILL_ACTIVE), which no test expects.
  WaitForSingleObject(process.hProcess, testing::kHangGuardMs);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  Win32Charset charset;
  run.out = charset.SJisToText(run.out_bytes);
  run.err = charset.SJisToText(err_bytes);
  return run;
}

bool Has(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

// The defaults let the inserts below leave out channel_number and visible.
constexpr const char* kStation =
    "CREATE TABLE station (station_code TEXT NOT NULL, station_name TEXT, start_date DATETIME "
    "NOT NULL, link_station_code TEXT, channel_number INTEGER NOT NULL DEFAULT 0, visible "
    "INTEGER NOT NULL DEFAULT 1)";
constexpr const char* kEvent =
    "CREATE TABLE event (station_code TEXT NOT NULL, event_code TEXT NOT NULL UNIQUE, "
    "start_date DATETIME NOT NULL, event_content TEXT)";
// The one table without an index, so it accounts for the "索引: なし" line in the whole guide's
// output.
constexpr const char* kAutores = "CREATE TABLE autores (keyword1 TEXT, station_code TEXT)";

// Nothing is on disk until Make runs, which lets a test start without a database. dir is declared
// before file because file's initializer uses its path.
class GuidedbToolTest : public ::testing::Test {
 protected:
  // The guide database in folder "録画 ガイド" under the temporary folder, made of statements.
  void Make(const std::vector<std::string>& statements) {
    fs::create_directories(file.parent_path());
    testing::WriteFile(file, "");  // SQLite takes an empty file for an empty database
    OdbcEngine engine{kSqliteDriver, 1};
    engine.SetDriverFileName(HostFileName);
    auto db = engine.Open(file, "");
    for (const std::string& sql : statements) db->Execute(sql, {});
  }

  testing::TempDir dir;
  fs::path file = dir.path() / u"録画 ガイド" / u"mAgicTV5.mdb";
};

// Run in order, so each table comes before its indexes and rows. The rows give the counts the test
// looks for: station 2, event 1, autores 0.
const std::vector<std::string> kWholeGuide = {
    kStation,
    "CREATE INDEX station_by_code_date ON station (station_code, start_date)",
    kEvent,
    "CREATE INDEX event_by_date ON event (start_date)",
    kAutores,
    "INSERT INTO station (station_code, station_name, start_date) VALUES "
    "('0101', 'ＮＨＫ総合', '2026-02-02 00:00:00')",
    "INSERT INTO station (station_code, station_name, start_date) VALUES "
    "('0104', '日テレ', '2026-02-02 00:00:00')",
    "INSERT INTO event (station_code, event_code, start_date, event_content) VALUES "
    "('0101', '1', '2026-02-02 00:00:00', 'ニュース')",
};

struct CheckCase {
  const char* name;
  std::vector<std::string> statements;
  bool held;  // another program has the file open (shared, as the recorder does)
  DWORD status;
  // Looked for as substrings in standard output followed by standard error, so a case does not say
  // which stream carries a line.
  std::vector<std::u16string> lines;  // each in the output
};

TEST_F(GuidedbToolTest, CheckReportsTablesRowsIndexesAndHoldersInCodePage932) {
  const CheckCase cases[] = {
      {"whole",
       kWholeGuide,
       false,
       0,
       {u"表 station: 2 行\r\n", u"表 event: 1 行\r\n", u"表 autores: 0 行\r\n",
        u"station_by_code_date", u"event_by_date", u"  索引: なし\r\n",
        u"他のプログラムは開いていません\r\n"}},
      {"held by the recorder",
       kWholeGuide,
       true,
       0,
       {u"表 station: 2 行", u"他のプログラム (録画ソフトなど) が開いています"}},
      {"without autores",
       {kStation, kEvent},
       false,
       1,
       {u"表 station: 0 行", u"表 autores: ありません [", u"no such table"}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its database in a fresh folder, with nothing left from the one before.
    fs::remove_all(file.parent_path());
    Make(c.statements);
    HANDLE recorder = INVALID_HANDLE_VALUE;
    if (c.held) {
      recorder = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(recorder, INVALID_HANDLE_VALUE);
    }
    const ToolRun run = RunTool(dir.path(), L"check \"録画 ガイド\"");
    // Closed before the checks and the next case: the handle does not share deletion, so the
    // folder could not be removed while it is open.
    if (recorder != INVALID_HANDLE_VALUE) CloseHandle(recorder);
    EXPECT_EQ(run.status, c.status) << TextToUtf8(run.out) << TextToUtf8(run.err);
    // Code page 932 to a pipe, never the console's UTF-8.
    EXPECT_EQ(run.out_bytes.find("\xE8\xA1\xA8"), std::string::npos) << "UTF-8 in the output";
    const std::u16string all = run.out + run.err;
    EXPECT_TRUE(Has(run.out, u"録画 ガイド\\mAgicTV5.mdb\r\n")) << TextToUtf8(all);
    for (const std::u16string& line : c.lines) {
      EXPECT_TRUE(Has(all, line)) << TextToUtf8(line) << " not in:\n" << TextToUtf8(all);
    }
  }
}

// Make is not called, so neither the folder nor the file exists beforehand, and a file found
// afterwards would be the tool's.
TEST_F(GuidedbToolTest, CreateThatTheDriverRefusesGivesTheInstallersReasonAndLeavesNoFile) {
  const ToolRun run = RunTool(dir.path(), L"create \"録画 ガイド\"");
  EXPECT_EQ(run.status, 1u);
  const std::u16string head = u"ODBC ドライバ \"SQLite3\" で作れません [";
  const size_t at = run.err.find(head);
  ASSERT_NE(at, std::u16string::npos) << TextToUtf8(run.err);
  // Wine's installer has no setup library for the host's driver and says so.
  const std::u16string reason = run.err.substr(at + head.size());
  // head ends with the opening bracket, so a reason that starts with "]" would be an empty one.
  EXPECT_FALSE(reason.starts_with(u"]")) << TextToUtf8(run.err);
  EXPECT_FALSE(reason.starts_with(u"no reason given")) << TextToUtf8(run.err);
  EXPECT_FALSE(fs::exists(file));
}

// Neither run needs a database. An unknown command ends with 2, apart from the 1 of a failed check
// or create, and its usage text goes to standard error.
TEST_F(GuidedbToolTest, VersionAndUsage) {
  const ToolRun version = RunTool(dir.path(), L"--version");
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out, u"norvex_guidedb_tool " + Utf8ToText(NORVEX_VERSION) + u"\r\n");
  const ToolRun usage = RunTool(dir.path(), L"verify x");
  EXPECT_EQ(usage.status, 2u);
  EXPECT_TRUE(Has(usage.err, u"norvex_guidedb_tool check DIR")) << TextToUtf8(usage.err);
  EXPECT_TRUE(Has(usage.err, u"使い方")) << TextToUtf8(usage.err);
}

}  // namespace
}  // namespace norvex
