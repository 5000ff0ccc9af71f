#include "platform/windows/winhttp_downloader.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

class WinHttpDownloaderTest : public ::testing::Test {
 protected:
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
  WriteFile(file, "old");
  EXPECT_EQ(downloader.Download(server.base_url() + "/page?day=1", file), 0);
  EXPECT_EQ(ReadFile(file), std::string(200000, 'x') + "end");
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
    WriteFile(file, "old");
    server.SetFault(c.fault, testing::kHangGuardMs);
    const int32_t result = downloader.Download(c.url, file);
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

TEST_F(WinHttpDownloaderTest, AStopRequestDuringTheBodyEndsItAndKeepsTheFile) {
  WriteFile(file, "old");
  int asked = 0;
  // False before the request and at the first read, true at the second: the body is cut.
  downloader.SetStopRequest([&asked] { return ++asked > 2; });
  EXPECT_EQ(downloader.Download(server.base_url() + "/page?day=1", file), kDownloadStopped);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_FALSE(fs::exists(dir / "stp1.tmp.part"));
}

}  // namespace
}  // namespace norvex
