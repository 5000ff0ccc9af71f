#include "platform/windows/winhttp_downloader.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/windows/tiny_http_server.h"
#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::TinyHttpServer;
using testing::WriteFile;

// GoogleTest builds this fixture anew for each test, so a fault, status or stop request set in one
// test does not reach the next. The members are initialised in the order written: file is made
// from dir and has to stay below it.
class WinHttpDownloaderTest : public ::testing::Test {
 protected:
  // Answers by the whole target, query included. The long page is 200,000 + 3 = 200,003 bytes, and
  // its closing "end" shows that the tail arrived too. A target answered with nullopt comes back
  // as a 404.
  TinyHttpServer server{[](const std::string& target) -> std::optional<std::string> {
    if (target == "/page?day=1") return std::string(200000, 'x') + "end";
    if (target == "/short") return std::string("ab");
    return std::nullopt;
  }};
  TempDir dir;
  fs::path file = dir / "stp1.tmp";
  // Short limits, so that a stalled transfer fails within seconds, long before the server would
  // end the stall itself.
  WinHttpDownloader downloader{
      {std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::seconds(10)}};
};

TEST_F(WinHttpDownloaderTest, TheWholeResourceReplacesTheFile) {
  WriteFile(file, "old");
  EXPECT_EQ(downloader.Download(server.base_url() + "/page?day=1", file), 0);
  EXPECT_EQ(ReadFile(file), std::string(200000, 'x') + "end");
  // One entry means one request: no probing or second try, and the query string reached the server
  // unchanged.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/page?day=1"});
  EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part"));
}

TEST_F(WinHttpDownloaderTest, AnythingLessLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string url;
    TinyHttpServer::Fault fault;
    std::vector<int32_t> want;  // any of these; empty: any failure
  };
  // The stalled case is the last one that uses this server. It may still be stalling when the
  // downloader has given up, so the cases after it go to other schemes or to a port where nobody
  // listens. A new case that needs the server belongs above it.
  const Case cases[] = {
      {"404", server.base_url() + "/none", TinyHttpServer::Fault::kNone, {404}},
      {"cut off", server.base_url() + "/page?day=1", TinyHttpServer::Fault::kCloseMidBody, {}},
      // The server would stall longer than the test runs: only the stall limit ends it, with
      // WinHTTP's timeout (Wine's WinHTTP passes on the socket's).
      {"stalled",
       server.base_url() + "/page?day=1",
       TinyHttpServer::Fault::kStall,
       {ERROR_WINHTTP_TIMEOUT, WSAETIMEDOUT}},
      {"file scheme",
       "file:///C:/windows/win.ini",
       TinyHttpServer::Fault::kNone,
       {ERROR_WINHTTP_UNRECOGNIZED_SCHEME}},
      {"ftp scheme",
       "ftp://127.0.0.1/x",
       TinyHttpServer::Fault::kNone,
       {ERROR_WINHTTP_UNRECOGNIZED_SCHEME}},
      {"nobody listens",
       "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/",
       TinyHttpServer::Fault::kNone,
       {}},
  };
  for (const Case& c : cases) {
    // Written again for each case, so that damage done by one case is not blamed on the next.
    WriteFile(file, "old");
    server.SetFault(c.fault, testing::kHangGuardMs);
    const int32_t result = downloader.Download(c.url, file);
    // Where the failing layer decides the code, as with a cut connection, the list is empty and
    // any result but 0 will do.
    if (!c.want.empty()) {
      EXPECT_NE(std::find(c.want.begin(), c.want.end(), result), c.want.end())
          << c.name << ": " << result;
    } else {
      EXPECT_NE(result, 0) << c.name;
    }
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
  // Here too the cases after the stall do without the fixture's server. The two 503 cases differ
  // only in the header: without it retry_after has to be nullopt, with "Retry-After: 1" it has to
  // be one second.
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
    server.SetFault(c.fault, testing::kHangGuardMs);
    // Set for every case, also to empty strings: otherwise the 403 would still be answered in the
    // cut-off case, which needs a normal status before its body breaks.
    server.SetStatus(c.status, c.headers);
    const int32_t result = downloader.Download(c.url, file);
    // Ends the test on a success, since LastFailure() would then have nothing to tell about this
    // case.
    ASSERT_NE(result, 0);
    const DownloadFailure failure = downloader.LastFailure();
    EXPECT_EQ(failure.transient, c.transient) << result;
    EXPECT_EQ(failure.retry_after, c.retry_after);
    EXPECT_FALSE(failure.reason.empty());
    // Told in curl's words for the same case.
    if (c.fault == TinyHttpServer::Fault::kCloseMidBody) {
      EXPECT_EQ(failure.kind, DownloadFailureKind::kCutOff);
    }
  }
  // A success that follows forgets the failure (another server: this one may still stall).
  TinyHttpServer good{[](const std::string&) { return std::optional<std::string>("page"); }};
  ASSERT_EQ(downloader.Download(good.base_url() + "/", file), 0);
  EXPECT_FALSE(downloader.LastFailure().transient);
  EXPECT_TRUE(downloader.LastFailure().reason.empty());
}

TEST_F(WinHttpDownloaderTest, AStopRequestDuringTheBodyEndsItAndKeepsTheFile) {
  WriteFile(file, "old");
  // Counts the questions: 1 and 2 are answered no, 3 is answered yes. The count of exactly 3 below
  // also shows that the downloader does not ask again once it has been told to stop.
  int asked = 0;
  // True at the third time it is asked, once the request is on its way: the body is cut.
  downloader.SetStopRequest([&asked] { return ++asked > 2; });
  EXPECT_EQ(downloader.Download(server.base_url() + "/page?day=1", file), kDownloadStopped);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(downloader.LastFailure().transient);
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part"));
}

// Two places to stall times three ways to stop gives six runs on one downloader, followed by a
// plain download that shows it is still usable.
TEST_F(WinHttpDownloaderTest, AStopOrACancelEndsAStalledTransferWhileItStalls) {
  // Only the stop can end these stalls before the server's own end of them: the limits are
  // longer.
  WinHttpDownloader patient{
      {std::chrono::seconds(60), std::chrono::seconds(600), std::chrono::seconds(600)}};
  enum class How { kStopRequest, kWaitHookSaysNo, kWaitHookThrows };
  const struct {
    const char* name;
    TinyHttpServer::Fault stall;
  } stalls[] = {{"before the answer", TinyHttpServer::Fault::kStallBeforeAnswer},
                {"in the body", TinyHttpServer::Fault::kStall}};
  const struct {
    const char* name;
    How how;
  } hows[] = {{"stop request", How::kStopRequest},
              {"wait hook says no", How::kWaitHookSaysNo},
              {"wait hook throws", How::kWaitHookThrows}};
  for (const auto& stall : stalls) {
    for (const auto& how : hows) {
      SCOPED_TRACE(std::string(stall.name) + ", " + how.name);
      // Said only after being asked a few times during the stall: a downloader that asks only
      // between reads of a one-byte body half would not get there before the stall ends.
      int asked_while_stalling = 0;
      // The count goes up only while the server stalls, because && skips the right side before
      // that. The first four questions in the stall get a no, the fifth and later ones a yes.
      auto stop_now = [&] { return server.Stalling() && ++asked_while_stalling >= 5; };
      // Both are cleared before one is set, so that each run tests a single way to stop. The
      // lambdas also hold references to locals of one pass of the loop and must not be called in a
      // later pass.
      patient.SetStopRequest(nullptr);
      patient.SetWaitHook(nullptr);
      switch (how.how) {
        case How::kStopRequest:
          patient.SetStopRequest(stop_now);
          break;
        case How::kWaitHookSaysNo:
          // The wait hook has the opposite sense of the stop request: true means go on waiting, so
          // the answer is negated.
          patient.SetWaitHook([&] { return !stop_now(); });
          break;
        case How::kWaitHookThrows:
          patient.SetWaitHook([&] {
            if (stop_now()) throw std::runtime_error("window gone");
            return true;
          });
          break;
      }
      WriteFile(file, "old");
      server.SetFault(stall.stall, testing::kHangGuardMs);
      bool threw = false;
      int32_t result = 0;
      // An exception from the wait hook has to come out of Download to its caller, with the file
      // kept and the part file removed as after any other stop.
      try {
        result = patient.Download(server.base_url() + "/short", file);
      } catch (const std::runtime_error&) {
        threw = true;
      }
      // Has to be checked before EndStall: a server still stalling after Download has returned
      // proves that the stop ended the transfer, not the server.
      EXPECT_TRUE(server.Stalling()) << "the transfer ended only with the stall";
      if (how.how == How::kWaitHookThrows) {
        EXPECT_TRUE(threw);
      } else {
        EXPECT_EQ(result, kDownloadStopped);
        EXPECT_FALSE(patient.LastFailure().transient);
      }
      EXPECT_EQ(ReadFile(file), "old");
      EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part"));
      server.EndStall();
    }
  }
  // The next download gets the whole page.
  patient.SetStopRequest(nullptr);
  patient.SetWaitHook(nullptr);
  server.SetFault(TinyHttpServer::Fault::kNone);
  ASSERT_EQ(patient.Download(server.base_url() + "/page?day=1", file), 0);
  EXPECT_EQ(ReadFile(file), std::string(200000, 'x') + "end");
}

TEST_F(WinHttpDownloaderTest, ABodyPastTheSizeLimitIsCutOffAndKeepsTheFile) {
  // The page is 200,003 bytes; the limit is set low here.
  WinHttpDownloader capped{
      {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(30), 200003}};
  // The limit is inclusive: 200,003 bytes under a limit of 200,003 arrive whole, while an endless
  // body is refused once it goes past.
  const struct {
    const char* name;
    TinyHttpServer::Fault fault;
    int32_t want;
  } cases[] = {
      {"at the limit", TinyHttpServer::Fault::kNone, 0},
      {"endless", TinyHttpServer::Fault::kEndless, kDownloadTooLarge},
  };
  for (const auto& c : cases) {
    WriteFile(file, "old");
    server.SetFault(c.fault);
    EXPECT_EQ(capped.Download(server.base_url() + "/page?day=1", file), c.want) << c.name;
    EXPECT_EQ(ReadFile(file), c.want == 0 ? std::string(200000, 'x') + "end" : "old") << c.name;
    EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part")) << c.name;
    // The same page would come as large again: asking again cannot help.
    EXPECT_FALSE(capped.LastFailure().transient) << c.name;
  }
  server.SetFault(TinyHttpServer::Fault::kNone);
  // One byte less than the page, which pins the boundary from the other side: 200,003 is more than
  // 200,002, so the download fails and the file stays.
  WinHttpDownloader smaller{
      {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(30), 200002}};
  WriteFile(file, "old");
  EXPECT_EQ(smaller.Download(server.base_url() + "/page?day=1", file), kDownloadTooLarge);
  EXPECT_FALSE(smaller.LastFailure().transient);
  EXPECT_EQ(ReadFile(file), "old");
}

// Windows 7 and 8 give TLS 1.2 only when asked; a system that knows no TLS 1.3 refuses its flag
// and is asked for TLS 1.2 alone; one that refuses both keeps its defaults.
TEST(AskForModernTls, AsksForTls13And12ThenFor12AloneThenLeavesTheDefaults) {
  constexpr uint32_t kTls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  constexpr uint32_t kTls13 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // Each case gives the answers of one kind of system, the flags that should end up set, and the
  // questions expected in order. In the second case the first question holds the TLS 1.3 bit and
  // is refused, the second is TLS 1.2 alone and is accepted. When both are refused the result is
  // 0.
  const struct {
    const char* name;
    std::function<bool(uint32_t)> accepts;
    uint32_t set;
    std::vector<uint32_t> asked;
  } cases[] = {
      {"Windows 11", [](uint32_t) { return true; }, kTls13 | kTls12, {kTls13 | kTls12}},
      {"Windows 7 with its TLS update",
       [](uint32_t protocols) { return (protocols & kTls13) == 0; },
       kTls12,
       {kTls13 | kTls12, kTls12}},
      {"Windows 7 without it", [](uint32_t) { return false; }, 0, {kTls13 | kTls12, kTls12}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> asked;
    EXPECT_EQ(AskForModernTls([&](uint32_t protocols) {
                asked.push_back(protocols);
                return c.accepts(protocols);
              }),
              c.set)
        << c.name;
    // Comparing the whole list also shows that asking stops at the first yes.
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

// A real session takes the option as the downloader hands it over: TLS 1.2 is among what it got.
TEST(AskForModernTls, ARealSessionTakesTls12) {
  HINTERNET session = WinHttpOpen(L"norvex4 test", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  ASSERT_NE(session, nullptr);
  // Looks at the TLS 1.2 bit alone, so the test passes whether or not the system also accepted TLS
  // 1.3. EXPECT, unlike ASSERT, goes on after a failure, so the session is still closed.
  EXPECT_NE(AskSessionForModernTls(session) & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, 0u);
  WinHttpCloseHandle(session);
}

}  // namespace
}  // namespace norvex
