// The Win32 platform layer without a window: WinHTTP downloads, environment, Japanese file
// names through the core, and the end requests.

#include <windows.h>
#include <winhttp.h>

// <windows.h> names these as macros; the window interface has methods of these names.
#undef MessageBox
#undef Yield

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/settings.h"
#include "guidedb/guide_database.h"
#include "platform/common/headless/headless_window.h"
#include "platform/windows/win32_system.h"
#include "platform/windows/winhttp_downloader.h"
#include "shell/backups.h"
#include "tests/platform/windows/tiny_http_server.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::TinyHttpServer;
using testing::WriteFile;

// Downloads run against a local server whose faults and status the tests choose. They are judged
// by the result code, the bytes left in the target file and the absence of a ".part" file beside
// it. The fixture gives each test its own server, folder and downloader; the downloader's middle
// limit, one second, is the stall limit, well under the server's stall of 4000 ms. The remaining
// tests work on state of the whole process, such as variables, the current folder and the console,
// so the order of their steps matters. End requests are raised through static calls and read back
// through static calls or an object.
class WinHttpDownloaderTest : public ::testing::Test {
 protected:
  // One target is known, with a body of 200000 + 3 = 200003 bytes; the closing "end" shows that
  // the tail arrived. Any other target gives nullopt, which the server turns into a 404. A fault
  // that sends half the body stops after 100001 bytes.
  TinyHttpServer server{[](const std::string& target) -> std::optional<std::string> {
    if (target == "/page?day=1") return std::string(200000, 'x') + "end";
    return std::nullopt;
  }};
  TempDir dir;
  fs::path file = dir / "stp1.tmp";
  WinHttpDownloader downloader{
      {std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::seconds(10)}};
};

TEST_F(WinHttpDownloaderTest, TheWholeResourceReplacesTheFile) {
  // The old content shows that a download replaces the file and does not append to it.
  WriteFile(file, "old");
  EXPECT_EQ(downloader.Download(server.base_url() + "/page?day=1", file), 0);
  EXPECT_EQ(ReadFile(file), std::string(200000, 'x') + "end");
  // The list must match exactly, so a repeated or additional request would fail the test too.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/page?day=1"});
  EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part"));
}

TEST_F(WinHttpDownloaderTest, AnythingLessLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string url;
    TinyHttpServer::Fault fault;
    int32_t want;  // 0: any failure
  };
  // An HTTP error comes back as its status and a refused scheme as the WinHTTP error code. The
  // cases with 0 accept any non-zero result, since the exact code is not what they are about.
  const Case cases[] = {
      {"404", server.base_url() + "/none", TinyHttpServer::Fault::kNone, 404},
      {"cut off", server.base_url() + "/page?day=1", TinyHttpServer::Fault::kCloseMidBody, 0},
      {"stalled", server.base_url() + "/page?day=1", TinyHttpServer::Fault::kStall, 0},
      {"file scheme", "file:///C:/windows/win.ini", TinyHttpServer::Fault::kNone,
       ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {"ftp scheme", "ftp://127.0.0.1/x", TinyHttpServer::Fault::kNone,
       ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {"nobody listens", "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/",
       TinyHttpServer::Fault::kNone, 0},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so that damage done by one case cannot hide or cause a failure
    // in the next.
    WriteFile(file, "old");
    // The 4000 ms matter to the stalling case alone; the other faults used here never read them.
    server.SetFault(c.fault, 4000);
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = downloader.Download(c.url, file);
    if (c.want != 0) {
      EXPECT_EQ(result, c.want) << c.name;
    } else {
      EXPECT_NE(result, 0) << c.name;
    }
    // The stall limit of one second ends the stalled transfer long before the server would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.name;
    EXPECT_EQ(ReadFile(file), "old") << c.name;
    EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part")) << c.name;
  }
}

TEST_F(WinHttpDownloaderTest, SaysWhichFailuresAreWorthAskingAgain) {
  struct Case {
    const char* name;
    std::string url;
    TinyHttpServer::Fault fault;
    const char* status;  // "": 200, or 404 for a target the server does not know
    const char* headers;
    bool transient;
    std::optional<std::chrono::seconds> retry_after;
  };
  const std::string page = server.base_url() + "/page?day=1";
  // A failure counts as transient where the same request may succeed later: a busy server, a
  // broken or stalled transfer, nobody listening. A 403, a 404 or a scheme the downloader refuses
  // would give the same answer again. Only the case with a Retry-After header expects a waiting
  // time, here "1" read as one second.
  const Case cases[] = {
      {"503", page, TinyHttpServer::Fault::kNone, "503 Service Unavailable", "", true,
       std::nullopt},
      {"503, Retry-After: 1", page, TinyHttpServer::Fault::kNone, "503 Service Unavailable",
       "Retry-After: 1\r\n", true, std::chrono::seconds(1)},
      {"429", page, TinyHttpServer::Fault::kNone, "429 Too Many Requests", "", true, std::nullopt},
      {"404", server.base_url() + "/none", TinyHttpServer::Fault::kNone, "", "", false,
       std::nullopt},
      {"403", page, TinyHttpServer::Fault::kNone, "403 Forbidden", "", false, std::nullopt},
      {"cut off", page, TinyHttpServer::Fault::kCloseMidBody, "", "", true, std::nullopt},
      {"stalled", page, TinyHttpServer::Fault::kStall, "", "", true, std::nullopt},
      {"nobody listens", "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/",
       TinyHttpServer::Fault::kNone, "", "", true, std::nullopt},
      {"file scheme", "file:///C:/windows/win.ini", TinyHttpServer::Fault::kNone, "", "", false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetFault(c.fault, 4000);
    // The server replaces the status with 404 when its handler has no body, so the 503, 429 and
    // 403 cases must ask for the known page.
    server.SetStatus(c.status, c.headers);
    const int32_t result = downloader.Download(c.url, file);
    // LastFailure is about the latest download, so after an unexpected success there is nothing to
    // check and the test stops here.
    ASSERT_NE(result, 0);
    const DownloadFailure failure = downloader.LastFailure();
    EXPECT_EQ(failure.transient, c.transient) << result;
    EXPECT_EQ(failure.retry_after, c.retry_after);
    EXPECT_FALSE(failure.reason.empty());
  }
  server.SetFault(TinyHttpServer::Fault::kNone);
  server.SetStatus("");
  ASSERT_EQ(downloader.Download(page, file), 0);
  EXPECT_FALSE(downloader.LastFailure().transient);
}

TEST_F(WinHttpDownloaderTest, AStopRequestDuringTheBodyEndsItAndKeepsTheFile) {
  WriteFile(file, "old");
  int asked = 0;
  // False before the request and at the first read, true at the second: the body is cut.
  downloader.SetStopRequest([&asked] { return ++asked > 2; });
  EXPECT_EQ(downloader.Download(server.base_url() + "/page?day=1", file), kDownloadStopped);
  // The third question was answered with true, and the download must not ask again after that.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part"));
}

TEST(Win32Environment, VariablesComeAsUtf8) {
  SetEnvironmentVariableW(L"NORVEX_TEST_VALUE", L"C:\\録画\\ガイド");
  SetEnvironmentVariableW(L"NORVEX_TEST_EMPTY", L"");
  // A null value deletes the variable, so one inherited from the caller cannot disturb the check.
  // Unset must give nullopt, while a variable that is set but empty gives an empty string.
  SetEnvironmentVariableW(L"NORVEX_TEST_NONE", nullptr);
  Win32Environment environment;
  EXPECT_EQ(environment.Variable("NORVEX_TEST_VALUE"), "C:\\録画\\ガイド");
  EXPECT_EQ(environment.Variable("NORVEX_TEST_EMPTY"), "");
  EXPECT_EQ(environment.Variable("NORVEX_TEST_NONE"), std::nullopt);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_EQ(environment.ProgramFolder(), fs::path(exe).parent_path());
}

TEST(Win32Environment, APrivateVariableIsKeptButNotPassedOn) {
  SetEnvironmentVariableW(L"NORVEX_TEST_SECRET", L"パス");
  Win32Environment environment;
  environment.TakePrivately("NORVEX_TEST_SECRET");
  EXPECT_EQ(environment.Variable("NORVEX_TEST_SECRET"), "パス");
  // Windows returns 0 for an empty variable as well as for a missing one; the error code checked
  // next tells that it was really removed. Programs started later inherit this environment, so a
  // removed variable does not reach them.
  EXPECT_EQ(GetEnvironmentVariableW(L"NORVEX_TEST_SECRET", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Win32Environment, TheWorkingFolderIsLockedOnce) {
  TempDir dir;
  // The current folder belongs to the whole process, so it is kept here and put back before the
  // test ends.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  Win32Environment environment;
  EXPECT_EQ(environment.LockWorkingFolder(), FolderLock::kHeld);
  // Another open of the lock file, as a second run would make, is refused.
  EXPECT_EQ(environment.LockWorkingFolder(), FolderLock::kTaken);
  // A lock that cannot be opened for another reason keeps nobody out.
  const fs::path other = dir.path() / "other";
  // A folder is put where the lock file would be, so opening that name as a file fails.
  fs::create_directories(other / "norvex4.lock");
  fs::current_path(other);
  const FolderLock unopenable = environment.LockWorkingFolder();
  // Put back before the check and before the temporary folder goes, since Windows does not delete
  // a folder that is a process's current one.
  fs::current_path(before);
  EXPECT_EQ(unopenable, FolderLock::kUnavailable);
}

// A guide folder whose name has Japanese characters: the core makes every name from text.
TEST(JapaneseFileNames, BackupsAndTheGuideDatabaseAreFoundUnderTheirRealNames) {
  TempDir dir;
  const fs::path folder = dir.path() / u"録画ガイド";
  fs::create_directories(folder);
  WriteFile(folder / u"mAgicTV5.mdb", "guide");
  const std::u16string folder_text = folder.u16string() + u"\\";
  // Backs up by copying, so that only the names are under test.
  class CopyingEngine : public DatabaseEngine {
   public:
    // Open and Compact throw, so the backup expected below can only come from Backup.
    std::unique_ptr<DatabaseConnection> Open(const fs::path&, const std::string&) override {
      throw DatabaseError("not in this test");
    }
    void Compact(const fs::path&, const fs::path&, const std::string&) override {
      throw DatabaseError("not in this test");
    }
    void Backup(const fs::path& source, const fs::path& destination, const std::string&) override {
      fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
    }
  } engine;
  HeadlessWindow window;
  RotateBackups(folder_text, window, engine, "");
  // The rotation's newest copy has the database's full name with ".norvex01" added. A name garbled
  // on its way through text would leave no file here.
  EXPECT_EQ(ReadFile(folder / u"mAgicTV5.mdb.norvex01"), "guide");
  EXPECT_EQ(GuideDatabasePath(folder_text), folder / u"mAgicTV5.mdb");
  // The comparison above is of names alone; this one asks the disk for the file.
  EXPECT_TRUE(fs::exists(GuideDatabasePath(folder_text)));
}

TEST(Win32EndRequests, CtrlCOnTheConsoleIsAnEndRequest) {
  Win32EndRequests requests;
  // The handler must be in place before the event is sent, because the default handling of Ctrl+C
  // ends the process.
  requests.Install();
  // A console of its own, so that the event reaches this process and no other.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  // Group 0 means every process that shares the console, hence the private one made above.
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // Windows calls the handler on a thread of its own, so the request may show up a little later.
  // The loop waits at most 100 × 20 ms = 2 s, and the check after it fails if nothing came.
  for (int i = 0; i < 100 && !requests.Pending(); ++i) Sleep(20);
  EXPECT_EQ(Win32EndRequests::Request(), EndRequest::kCtrlC);
}

TEST(Win32EndRequests, TheFirstRequestIsKeptAndNamed) {
  const Win32EndRequests requests;
  EXPECT_FALSE(requests.Pending());
  Win32EndRequests::Raise(EndRequest::kLogoff);
  // The second request must not displace the first: the log-off is still the one reported and
  // described.
  Win32EndRequests::Raise(EndRequest::kCtrlC);
  EXPECT_TRUE(requests.Pending());
  EXPECT_EQ(Win32EndRequests::Request(), EndRequest::kLogoff);
  EXPECT_EQ(std::u16string(Win32EndRequests::Name(EndRequest::kLogoff)), u"ログオフ");
  EXPECT_EQ(requests.Description(), u"ログオフ");
}

TEST(Win32EndRequests, CtrlCEndsWithTheStatusOfSigint) {
  const Win32EndRequests requests;
  // With no request raised, the program's own status passes through unchanged.
  EXPECT_EQ(requests.ExitStatus(3), 3);
  Win32EndRequests::Raise(EndRequest::kCtrlC);
  // 130 is 128 + 2, the shell convention for a program ended by SIGINT (signal 2). It takes the
  // place of success and of an error status such as 3 alike.
  EXPECT_EQ(requests.ExitStatus(0), 130);
  EXPECT_EQ(requests.ExitStatus(3), 130);
}

}  // namespace
}  // namespace norvex
