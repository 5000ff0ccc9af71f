/*
 * Runs CurlDownloader against HTTP servers on the loopback address, started inside the test
 * process, and checks the number that Download returns, the file it leaves on disk and the account
 * that LastFailure gives. Each test prepares a server and a temporary folder, sets any limits or
 * hooks on the downloader, and only then calls Download, which blocks until the transfer ends. A
 * target file that is already there must come through a failed download unchanged. The stop
 * request and the wait hook are tried on stalled transfers, redirects on a server of their own.
 */
#include "platform/linux/curl/curl_downloader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace std::chrono_literals;

// Put in the target before a download, so that a failure can be shown to have left the old file
// alone. The CR LF at its end makes the comparison notice a changed line ending as well.
constexpr std::string_view kOldContent = "the page of yesterday\r\n";

// About 1 MB in which every byte value occurs, NUL, CR and LF included.
std::string AllBytesBody() {
  std::string body(1 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    // 7 is odd, so i * 7 takes each of the 256 byte values once in a block of 256. Adding i / 256
    // shifts the next block by one: i = 0 gives 0, i = 256 gives 1793 & 0xff = 1. Neighbouring
    // blocks therefore differ, and a lost or doubled block shows up.
    body[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  }
  return body;
}

// Appends to the file name itself: stp1.tmp becomes stp1.tmp.part in the same folder. The /=
// operator would make a child path instead, and replace_extension would drop the .tmp. The tests
// look for this name after a download to see that no partial file stays behind.
fs::path PartOf(const fs::path& file) {
  fs::path part = file;
  part += ".part";
  return part;
}

// One row of the table below: how the server behaves, which limits apply, and what must come back.
struct ServerCase {
  const char* name;
  bool refused;  // points at a port nobody listens on
  HttpServer::Fault fault;
  // Handed to SetFault together with the fault; 0 in the rows whose fault needs no time.
  int stall_ms;
  int status;  // 0: the handler answers nothing (404)
  std::string body;
  // Filled by position in the rows: the second value is the low-speed time, the third the total
  // time, the fourth the size limit in bytes. Rows that give three values keep the default size
  // limit.
  CurlDownloader::Limits limits;
  // Decides what a failed download must leave: the old content if true, no file at all if false.
  bool target_exists;
  // One number carries several kinds of result: 0 for success, the HTTP status if the server
  // answered with another one than 200, a curl code, or kDownloadTooLarge.
  int32_t expected;
  // What a failure is told as; a body past the size limit has a line of its own.
  DownloadFailureKind kind = DownloadFailureKind::kUnknown;
};

// gtest finds this overload by the argument's type. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class DownloaderServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(DownloaderServerTest, ReplacesTargetOnlyWithAWholeResource) {
  const ServerCase& c = GetParam();
  // The handler keeps a reference to the row, which gtest holds for as long as the test runs. An
  // empty optional stands for status 0 in the table.
  HttpServer server([&c](const std::string&) -> std::optional<HttpServer::Response> {
    if (c.status == 0) return std::nullopt;
    return HttpServer::Response{c.status, c.body, "application/octet-stream"};
  });
  server.SetFault(c.fault, c.stall_ms);
  TempDir dir;
  const fs::path target = dir / "stp1.tmp";
  if (c.target_exists) WriteFile(target, kOldContent);
  // In the refused case the server above still runs, but the address leads to an unused port, so
  // the connection itself fails.
  const std::string url = (c.refused ? "http://127.0.0.1:" + std::to_string(testing::UnusedPort())
                                     : server.base_url()) +
                          "/chart/?day=1";

  CurlDownloader downloader(c.limits);
  EXPECT_EQ(downloader.Download(url, target), c.expected);
  // Holds after success and failure alike: the partial file has either become the target or been
  // removed.
  EXPECT_FALSE(fs::exists(PartOf(target)));
  // A body past the size limit would come as large again, a trickle as slow: asking again cannot
  // help.
  if (c.expected == kDownloadTooLarge || c.kind == DownloadFailureKind::kTooSlow) {
    EXPECT_FALSE(downloader.LastFailure().transient);
  }
  // Rows without a kind of their own expect kUnknown: the successes, where there is no failure to
  // tell, and the bodies past the size limit.
  EXPECT_EQ(downloader.LastFailure().kind, c.kind);
  if (c.expected == 0) {
    // ASSERT ends the test here if there is no file, before ReadFile needs one.
    ASSERT_TRUE(fs::exists(target));
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both bodies, a megabyte of binary
    // each, when they differ.
    EXPECT_TRUE(ReadFile(target) == c.body) << "downloaded bytes differ";
  } else if (c.target_exists) {
    EXPECT_EQ(ReadFile(target), kOldContent);
  } else {
    EXPECT_FALSE(fs::exists(target));
  }
}

const CurlDownloader::Limits kDefaultLimits{};

// In the stall rows the limit under test is the shorter one: 2 s of low speed against 30 s in
// total, then 3 s in total against 30 s of low speed. The size rows sit on both sides of the edge:
// 1 << 20 = 1048576 bytes pass, one byte more does not. gtest builds test names from the name
// field, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloaderServerTest,
    ::testing::Values(
        ServerCase{"WholeBodyReplacesOldFile", false, HttpServer::Fault::kNone, 0, 200,
                   AllBytesBody(), kDefaultLimits, true, 0},
        ServerCase{"EmptyBodyCreatesEmptyFile", false, HttpServer::Fault::kNone, 0, 200, "",
                   kDefaultLimits, false, 0},
        ServerCase{"NotFound", false, HttpServer::Fault::kNone, 0, 0, "", kDefaultLimits, true, 404,
                   DownloadFailureKind::kHttpStatus},
        ServerCase{"ServerError", false, HttpServer::Fault::kNone, 0, 500, "<html>oops</html>",
                   kDefaultLimits, true, 500, DownloadFailureKind::kHttpStatus},
        ServerCase{"NoContentIsNotAPage", false, HttpServer::Fault::kNone, 0, 204, "",
                   kDefaultLimits, true, 204, DownloadFailureKind::kHttpStatus},
        ServerCase{"ConnectionRefused", true, HttpServer::Fault::kNone, 0, 200, "x", kDefaultLimits,
                   true, CURLE_COULDNT_CONNECT, DownloadFailureKind::kRefused},
        // The stalls outlast every limit: the server, giving up, would make the
        // result CURLE_PARTIAL_FILE. curl averages the speed over its last seconds,
        // so only a trickle of body before the stall lets the low-speed limit act.
        ServerCase{"StallHitsLowSpeedLimit",
                   false,
                   HttpServer::Fault::kStall,
                   testing::kLongStallMs,
                   200,
                   "ab",
                   {2s, 2s, 30s},
                   true,
                   CURLE_OPERATION_TIMEDOUT,
                   DownloadFailureKind::kTimedOut},
        ServerCase{"StallHitsTotalTimeout",
                   false,
                   HttpServer::Fault::kStall,
                   testing::kLongStallMs,
                   200,
                   std::string(64 * 1024, 'a'),
                   {2s, 30s, 3s},
                   false,
                   CURLE_OPERATION_TIMEDOUT,
                   DownloadFailureKind::kTimedOut},
        // Still arriving at the total limit: asking again would take as long.
        ServerCase{"TrickleHitsTotalTimeout",
                   false,
                   HttpServer::Fault::kTrickle,
                   100,
                   200,
                   std::string(1000, 'a'),
                   {2s, 30s, 2s},
                   true,
                   CURLE_OPERATION_TIMEDOUT,
                   DownloadFailureKind::kTooSlow},
        ServerCase{"CloseMidBody", false, HttpServer::Fault::kCloseMidBody, 0, 200, AllBytesBody(),
                   kDefaultLimits, false, CURLE_PARTIAL_FILE, DownloadFailureKind::kCutOff},
        // The size limit, set low here: a body up to it arrives, one announced or
        // sent past it is cut off and leaves the old file.
        ServerCase{"BodyAtTheSizeLimit",
                   false,
                   HttpServer::Fault::kNone,
                   0,
                   200,
                   AllBytesBody(),
                   {15s, 30s, 300s, 1 << 20},
                   true,
                   0},
        ServerCase{"AnnouncedPastTheSizeLimit",
                   false,
                   HttpServer::Fault::kNone,
                   0,
                   200,
                   AllBytesBody() + "x",
                   {15s, 30s, 300s, 1 << 20},
                   true,
                   kDownloadTooLarge},
        ServerCase{"EndlessBodyCutAtTheSizeLimit",
                   false,
                   HttpServer::Fault::kEndless,
                   0,
                   200,
                   std::string(64 * 1024, 'a'),
                   {15s, 30s, 300s, 1 << 20},
                   true,
                   kDownloadTooLarge}),
    [](const ::testing::TestParamInfo<ServerCase>& param_info) { return param_info.param.name; });

TEST(DownloaderStopTest, AStopRequestEndsAStalledTransfer) {
  HttpServer server([](const std::string&) {
    return std::optional<HttpServer::Response>(HttpServer::Response{200, "ab"});
  });
  // Longer than the transfer's own stall limit, which would give CURLE_OPERATION_TIMEDOUT.
  server.SetFault(HttpServer::Fault::kStall, testing::kLongStallMs);
  TempDir dir;
  const fs::path target = dir / "stp1.tmp";
  WriteFile(target, kOldContent);
  CurlDownloader downloader;
  // The request to stop comes once the transfer has stalled.
  downloader.SetStopRequest([&server] { return server.Stalls() > 0; });
  EXPECT_EQ(downloader.Download(server.base_url() + "/chart", target), kDownloadStopped);
  // One stall means one request: the downloader did not ask again by itself after the stop.
  EXPECT_EQ(server.Stalls(), 1);
  EXPECT_EQ(ReadFile(target), kOldContent);
  EXPECT_FALSE(fs::exists(PartOf(target)));
}

// The hook is called repeatedly while the transfer waits. Returning true goes on, returning false
// ends it as stopped, and an exception leaves through Download to its caller.
TEST(DownloaderStopTest, TheWaitHookEndsAStalledTransferOrPassesOnWhatItThrows) {
  HttpServer server([](const std::string&) {
    return std::optional<HttpServer::Response>(HttpServer::Response{200, "ab"});
  });
  server.SetFault(HttpServer::Fault::kStall, 4000);
  TempDir dir;
  const fs::path target = dir / "stp1.tmp";
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    // Written anew in each round, so the second round does not depend on what the first one left.
    WriteFile(target, kOldContent);
    CurlDownloader downloader;
    int waits = 0;
    // The cancel comes at the third wait: without the hook the stall would last 4 s and end
    // as a cut-off body.
    downloader.SetWaitHook([&] {
      // Waits 1 and 2 return true; the third either throws or returns false.
      if (++waits < 3) return true;
      if (throws) throw std::runtime_error("the window ended");
      return false;
    });
    if (throws) {
      EXPECT_THROW(downloader.Download(server.base_url() + "/chart", target), std::runtime_error);
    } else {
      EXPECT_EQ(downloader.Download(server.base_url() + "/chart", target), kDownloadStopped);
      // A cancel is no failure of the network: nothing to ask again.
      EXPECT_FALSE(downloader.LastFailure().transient);
    }
    // After it has returned false or thrown, the hook is not called again. The checks below hold
    // for both ways out, so the clean-up also happens when an exception passes through.
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(ReadFile(target), kOldContent);
    EXPECT_FALSE(fs::exists(PartOf(target)));
  }
}

// A server that answers with redirects, for what the test HttpServer cannot send.
class RedirectServer {
 public:
  // The handlers are registered before the server starts to listen, so no request can find a route
  // missing.
  RedirectServer() {
    server_.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      // Kept from the last request for /page, which a redirect from /hop also reaches.
      user_agent_ = req.get_header_value("User-Agent");
      res.set_content("final page", "text/html");
    });
    server_.Get("/hop",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
    // Reads secret_ when the request comes, so set_secret must be called before the download.
    server_.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file://" + secret_.string());
    });
    // Redirects to the next number, /loop/0 to /loop/1 and so on. Each address is new and the
    // chain has no end, so only the client's own limit stops it.
    server_.Get(R"(/loop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++loop_requests_;
      res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
    });
    // Binding on this thread makes the port known before the listening thread starts. The wait
    // below then holds the constructor until the server runs, so a test cannot send a request, or
    // reach stop() in the destructor, too early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RedirectServer() {
    server_.stop();
    // stop() makes listen_after_bind return, and only then can join finish. Destroying a
    // std::thread that has not been joined would end the program.
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set_secret(const fs::path& secret) { secret_ = secret; }
  // The server's thread writes this string without a lock, so read it only after the download has
  // returned.
  std::string user_agent() const { return user_agent_; }
  int loop_requests() const { return loop_requests_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  fs::path secret_;
  std::string user_agent_;
  std::atomic<int> loop_requests_{0};
};

TEST(DownloaderRedirectTest, FollowsHttpRedirectsButNoOtherSchemeAndNotForever) {
  RedirectServer server;
  TempDir dir;
  const fs::path secret = dir / "secret.txt";
  WriteFile(secret, "local file contents");
  server.set_secret(secret);
  const fs::path target = dir / "stp1.tmp";
  CurlDownloader downloader;

  EXPECT_EQ(downloader.Download(server.Url("/hop"), target), 0);
  EXPECT_EQ(ReadFile(target), "final page");
  EXPECT_EQ(server.user_agent(), "norvex4");

  // The target still holds the page from /hop. With it gone, the check for existence below proves
  // that the file redirect wrote nothing.
  fs::remove(target);
  EXPECT_NE(downloader.Download(server.Url("/to-file"), target), 0);
  EXPECT_FALSE(fs::exists(target));

  EXPECT_EQ(downloader.Download(server.Url("/loop/0"), target), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(downloader.LastFailure().kind, DownloadFailureKind::kTooManyRedirects);
  // The requests were for /loop/0 to /loop/5; the redirect to /loop/6 was no longer followed.
  EXPECT_EQ(server.loop_requests(), 6);  // the first request and five redirects
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(PartOf(target)));
}

TEST(DownloaderLocalFailureTest, RefusesNonHttpUrlsAndUnwritableTargets) {
  TempDir dir;
  // The source exists and can be read, so the refusal comes from the scheme and not from a missing
  // file.
  const fs::path source = dir / "local.html";
  WriteFile(source, "local file contents");
  const fs::path target = dir / "stp1.tmp";
  CurlDownloader downloader;

  EXPECT_EQ(downloader.Download("file://" + source.string(), target), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(downloader.LastFailure().kind, DownloadFailureKind::kBadAddress);
  EXPECT_FALSE(fs::exists(target));

  HttpServer server([](const std::string&) { return HttpServer::Response{200, "page"}; });
  // The folder "missing" is not there, and the downloader does not create it: the result is a
  // write error although the server answers properly.
  EXPECT_EQ(downloader.Download(server.base_url() + "/", dir / "missing" / "stp1.tmp"),
            CURLE_WRITE_ERROR);
  // A folder standing where the file goes: the rename fails and the folder stays.
  fs::create_directory(target);
  EXPECT_EQ(downloader.Download(server.base_url() + "/", target), CURLE_WRITE_ERROR);
  EXPECT_EQ(downloader.LastFailure().kind, DownloadFailureKind::kWriteFailed);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(PartOf(target)));
}

// Each row gives an answer or an address that must fail, and says whether a later try may help,
// how long to wait and the reason in words.
TEST(DownloaderFailureTest, SaysWhichFailuresAreWorthAskingAgain) {
  const struct {
    const char* name;
    std::string url_path;  // "refused" / "malformed" for an address that reaches no server
    int status;
    const char* retry_after;  // nullptr: no header
    bool transient;
    // The wait that Retry-After asks for; empty without the header or when its date has passed. It
    // is read independently of transient: the 404 row is not worth repeating, yet reports its 5 s.
    std::optional<std::chrono::seconds> wait;
    std::string reason;
  } cases[] = {
      {"503", "/", 503, nullptr, true, std::nullopt, "HTTP 503"},
      {"503 with Retry-After: 1", "/", 503, "1", true, 1s, "HTTP 503"},
      {"429 with a Retry-After date long past", "/", 429, "Wed, 21 Oct 2015 07:28:00 GMT", true,
       std::nullopt, "HTTP 429"},
      {"502", "/", 502, nullptr, true, std::nullopt, "HTTP 502"},
      {"504", "/", 504, nullptr, true, std::nullopt, "HTTP 504"},
      {"404", "/", 404, "5", false, 5s, "HTTP 404"},
      {"403", "/", 403, nullptr, false, std::nullopt, "HTTP 403"},
      {"refused", "refused", 0, nullptr, true, std::nullopt,
       curl_easy_strerror(CURLE_COULDNT_CONNECT)},
      {"malformed address", "malformed", 0, nullptr, false, std::nullopt,
       curl_easy_strerror(CURLE_URL_MALFORMAT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&c](const std::string&) {
      HttpServer::Response answer{c.status, "<html>busy</html>"};
      if (c.retry_after != nullptr) answer.headers = {{"Retry-After", c.retry_after}};
      return std::optional<HttpServer::Response>(answer);
    });
    std::string url = server.base_url() + c.url_path;
    if (c.url_path == "refused") url = "http://127.0.0.1:" + std::to_string(testing::UnusedPort());
    // The port is far above 65535, the highest there is, so curl rejects the address without
    // connecting.
    if (c.url_path == "malformed") url = "http://127.0.0.1:99999999/";
    TempDir dir;
    CurlDownloader downloader;
    ASSERT_NE(downloader.Download(url, dir / "stp1.tmp"), 0);
    // Copied before the next Download, which replaces what the downloader remembers.
    const DownloadFailure failure = downloader.LastFailure();
    EXPECT_EQ(failure.transient, c.transient);
    EXPECT_EQ(failure.retry_after, c.wait);
    EXPECT_EQ(failure.reason, c.reason);
    // A success that follows forgets the failure.
    HttpServer good([](const std::string&) { return HttpServer::Response{200, "page"}; });
    ASSERT_EQ(downloader.Download(good.base_url() + "/", dir / "stp1.tmp"), 0);
    EXPECT_FALSE(downloader.LastFailure().transient);
    EXPECT_EQ(downloader.LastFailure().reason, "");
  }
}

}  // namespace
}  // namespace norvex
