// The Win32 system services: the environment, the working folder's lock and the end requests.

#include <windows.h>

// <windows.h> names these as macros; the window interface has methods of these names.
#undef MessageBox
#undef Yield

#include <gtest/gtest.h>

#include "platform/windows/win32_system.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Win32Environment, VariablesComeAsUtf8) {
  SetEnvironmentVariableW(L"NORVEX_TEST_VALUE", L"C:\\録画\\ガイド");
  SetEnvironmentVariableW(L"NORVEX_TEST_EMPTY", L"");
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
  EXPECT_EQ(GetEnvironmentVariableW(L"NORVEX_TEST_SECRET", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Win32Environment, TheWorkingFolderIsLockedOnce) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  Win32Environment environment;
  EXPECT_EQ(environment.LockWorkingFolder(), FolderLock::kHeld);
  // Another open of the lock file, as a second run would make, is refused.
  EXPECT_EQ(environment.LockWorkingFolder(), FolderLock::kTaken);
  // Where the lock file can be opened by nobody, the folder itself is locked: a second run
  // there is refused all the same.
  const fs::path other = dir.path() / "other";
  fs::create_directories(other / "norvex4.lock");
  fs::current_path(other);
  const FolderLock unopenable = environment.LockWorkingFolder();
  const FolderLock again = environment.LockWorkingFolder();
  fs::current_path(before);
  EXPECT_EQ(unopenable, FolderLock::kHeld);
  EXPECT_EQ(again, FolderLock::kTaken);
}

TEST(Win32EndRequests, CtrlCOnTheConsoleIsAnEndRequest) {
  Win32EndRequests requests;
  requests.Install();
  // A console of its own, so that the event reaches this process and no other.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(testing::WaitUntil([&requests] { return requests.Pending(); }));
  EXPECT_EQ(Win32EndRequests::Request(), EndRequest::kCtrlC);
}

TEST(Win32EndRequests, TheFirstRequestIsKeptAndNamed) {
  const Win32EndRequests requests;
  EXPECT_FALSE(requests.Pending());
  Win32EndRequests::Raise(EndRequest::kLogoff);
  Win32EndRequests::Raise(EndRequest::kCtrlC);
  EXPECT_TRUE(requests.Pending());
  EXPECT_EQ(Win32EndRequests::Request(), EndRequest::kLogoff);
  EXPECT_EQ(std::u16string(Win32EndRequests::Name(EndRequest::kLogoff)), u"ログオフ");
  EXPECT_EQ(requests.Description(), u"ログオフ");
}

TEST(Win32EndRequests, CtrlCEndsWithTheStatusOfSigint) {
  const Win32EndRequests requests;
  EXPECT_EQ(requests.ExitStatus(3), 3);
  Win32EndRequests::Raise(EndRequest::kCtrlC);
  EXPECT_EQ(requests.ExitStatus(0), 130);
  EXPECT_EQ(requests.ExitStatus(3), 130);
}

}  // namespace
}  // namespace norvex
