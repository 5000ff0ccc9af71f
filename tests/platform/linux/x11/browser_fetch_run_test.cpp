// "norvex4 AUTO" on an X server of its own, with the Qt window, against the sample guide site
// whose first chart request fails: the failed day is fetched by driving a browser (the stand-in
// browser, or Firefox) and imported like a downloaded page.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>

#include "base/datetime.h"
#include "base/text.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/platform/linux/x11/x_server.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::StartChild;
using testing::StopChild;
using testing::TempDir;
using testing::Today;
using testing::WaitForChild;
using testing::WriteFile;
using testing::XServer;

const std::string kBin = NORVEX_BINARY_DIR;
constexpr int kStations = 2;

// The file's bytes, or empty while it does not exist.
std::string ReadIfThere(const fs::path& file) { return fs::exists(file) ? ReadFile(file) : ""; }

struct Keystrokes {
  std::string kick;
  std::string kicks;
  std::string kickl;
  std::string kickw;
};

class BrowserFetchRun : public ::testing::Test {
 protected:
  void StartSite() {
    ASSERT_EQ(WaitForChild(StartChild({kBin + "/norvex_guidedb_tool", "create",
                                       (dir_.path() / "epgdata").string()},
                                      dir_.path(), {}),
                           30000),
              0);
    site_ = StartChild({kBin + "/norvex_sample_site_server", "--port", "0", "--fail-first", "1",
                        "--site-name", "テレビ王国"},
                       dir_.path(), {}, dir_ / "site.out");
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(testing::WaitUntil([&] {
      const std::string out = ReadIfThere(dir_ / "site.out");
      const size_t at = out.find(prefix);
      const size_t end = out.find('\n', at);
      if (at != std::string::npos && end != std::string::npos) site_url_ = out.substr(at, end - at);
      return !site_url_.empty();
    })) << ReadIfThere(dir_ / "site.out");
  }

  void TearDown() override {
    if (site_ > 0) StopChild(site_);
  }

  void WriteSettings(const Keystrokes& keys) {
    std::u16string ini = u"site=" + AsciiToText(site_url_) + u"\r\nmdb=" +
                         Utf8ToText((dir_.path() / "epgdata").string()) + u"/\r\n";
    const std::vector<sample::SampleStation> stations = sample::SampleStations();
    for (int s = 0; s < kStations; ++s) {
      ini += u"2000" + stations[s].name + u"," + stations[s].code + u"\r\n";
    }
    // The site's one failure must reach the browser, not be asked again.
    ini += u"retry=0\r\n";
    ini += u"kick=" + Utf8ToText(keys.kick) + u"\r\nkickw=" + Utf8ToText(keys.kickw) +
           u"\r\nkicks=" + Utf8ToText(keys.kicks) + u"\r\nkickl=" + Utf8ToText(keys.kickl) +
           u"\r\n";
    WriteFile(dir_ / "norvex.ini", charset_.TextToSJis(ini));
  }

  // Runs norvex4 AUTO on the display (none when empty); its exit status, or nullopt when it had
  // to be stopped.
  std::optional<int> RunAuto(const std::string& display, int timeout_ms) {
    testing::EnvironmentChanges changes = testing::WithoutDisplay(dir_.path());
    if (!display.empty()) changes["DISPLAY"] = display;
    const pid_t pid =
        StartChild({kBin + "/norvex4", "AUTO"}, dir_.path(), changes, dir_ / "run.out");
    return WaitForChild(pid, timeout_ms);
  }

  std::string LogText() {
    return TextToUtf8(charset_.SJisToText(ReadIfThere(dir_ / "norvex3log.txt")));
  }

  // Everything a failure needs to be understood.
  std::string Report() {
    return "--- log\n" + LogText() + "\n--- norvex4 and browser output\n" +
           ReadIfThere(dir_ / "run.out") + "\n--- site\n" + ReadIfThere(dir_ / "site.out");
  }

  // The first day's chart page was fetched by the browser and every station of it stored.
  void ExpectTheFailedDayImported() {
    const std::string log = LogText();
    const DateTime today = Today();
    const std::string first_address =
        site_url_ + "/m/chart.action?id=-1&head=" + FormatCompactDate(today) + "0500";
    const size_t fetch = log.find(first_address);
    ASSERT_NE(fetch, std::string::npos) << Report();
    const size_t started = log.find("\r\nIE 自動起動\r\n", fetch);
    EXPECT_NE(started, std::string::npos) << Report();
    const size_t taken = log.find("ブラウザの保存したページ stp1.htm", started);
    EXPECT_NE(taken, std::string::npos) << Report();
    // One browser run: the later days came by the direct download.
    EXPECT_EQ(log.find("IE 自動起動", started + 10), std::string::npos) << Report();

    auto db = engine_.Open(dir_ / "epgdata" / "mAgicTV5.mdb", "");
    const std::vector<sample::SampleStation> stations = sample::SampleStations();
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", today.year, today.month, today.day);
    for (int s = 0; s < kStations; ++s) {
      std::vector<std::string> want;
      for (const sample::SampleProgramme& p : sample::ProgrammesOf(today, s)) {
        want.push_back(TextToUtf8(p.title));
      }
      std::vector<std::string> got;
      for (const DbRow& r : db->Query("SELECT event_content FROM event WHERE station_code = '" +
                                          TextToUtf8(stations[s].code) + "' AND start_date LIKE '" +
                                          day + "%' ORDER BY event_stime",
                                      {})) {
        got.push_back(TextToUtf8(std::get<std::u16string>(r[0])));
      }
      EXPECT_EQ(got, want) << "station " << s << "\n" << Report();
    }
  }

  TempDir dir_;
  IconvCharset charset_;
  SqliteEngine engine_;
  pid_t site_ = 0;
  std::string site_url_;
};

class StandinBrowserRun : public BrowserFetchRun,
                          public ::testing::WithParamInterface<XServer::Manager> {};

TEST_P(StandinBrowserRun, AnswersTheLoginSavesThePageAndImportsIt) {
  if (!XServer::Installed(GetParam())) GTEST_SKIP() << "Xvfb or openbox is not installed";
  XServer server(GetParam());
  StartSite();
  // The login is typed in Japanese and confirmed with Enter; the save path comes from "fnam".
  WriteSettings({"\"" + kBin + "/norvex_standin_browser\" --login 録画ユーザー", "^s,fnam,~,",
                 "録画ユーザー~,", "   00:01 1    00:01"});
  const std::optional<int> status = RunAuto(server.display(), 120000);
  ASSERT_EQ(status, 0) << Report();
  ExpectTheFailedDayImported();
  const std::string out = ReadIfThere(dir_ / "run.out");
  EXPECT_NE(out.find("standin: login typed: [録画ユーザー]"), std::string::npos) << Report();
  EXPECT_NE(out.find("standin: saved " + (dir_.path() / "stp1.htm").string()), std::string::npos)
      << Report();
}

TEST_P(StandinBrowserRun, ASignalDuringAPauseEndsTheRunAndTheBrowser) {
  if (!XServer::Installed(GetParam())) GTEST_SKIP() << "Xvfb or openbox is not installed";
  XServer server(GetParam());
  StartSite();
  // A base wait of 9 s: the first look at the browser comes after a pause of 45 s.
  WriteSettings(
      {"\"" + kBin + "/norvex_standin_browser\"", "^s,fnam,~,", "", "   00:30 9    00:01"});
  const pid_t pid = StartChild({kBin + "/norvex4", "AUTO"}, dir_.path(),
                               {{"DISPLAY", server.display()},
                                {"QT_QPA_PLATFORM", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"HOME", dir_.path().string()}},
                               dir_ / "run.out");
  for (int waited = 0; waited < 60000; waited += 20) {
    if (ReadIfThere(dir_ / "run.out").find("standin: page:") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(ReadIfThere(dir_ / "run.out").find("standin: page:"), std::string::npos) << Report();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // Far less than the pause: a run that waited it out fails here.
  EXPECT_EQ(WaitForChild(pid, 30000), 128 + SIGTERM) << Report();
  const std::string log = LogText();
  EXPECT_NE(log.find("終了の要求 (シグナル 15) を受けました"), std::string::npos) << Report();
  const std::string ended = "取得のために起動したブラウザ (プロセス ";
  const size_t at = log.find(ended);
  ASSERT_NE(at, std::string::npos) << Report();
  const pid_t browser = std::stoi(log.substr(at + ended.size()));
  EXPECT_EQ(kill(browser, 0), -1) << "the browser still runs";
}

INSTANTIATE_TEST_SUITE_P(Managers, StandinBrowserRun,
                         ::testing::Values(XServer::Manager::kOpenbox, XServer::Manager::kNone),
                         [](const ::testing::TestParamInfo<XServer::Manager>& param) {
                           return param.param == XServer::Manager::kOpenbox ? "Openbox"
                                                                            : "NoWindowManager";
                         });

TEST_F(BrowserFetchRun, WithoutADisplayTheBrowserIsNotStartedAndTheFailureIsLogged) {
  StartSite();
  WriteSettings(
      {"\"" + kBin + "/norvex_standin_browser\"", "^s,fnam,~,", "", "   00:01 1    00:01"});
  const std::optional<int> status = RunAuto("", 60000);
  ASSERT_TRUE(status.has_value()) << Report();
  const std::string log = LogText();
  EXPECT_NE(log.find("ブラウザでの取得 (kick=) には画面が要ります"), std::string::npos) << Report();
  EXPECT_NE(log.find("MsgBox MY番組表 受信に失敗しました"), std::string::npos) << Report();
  EXPECT_EQ(log.find("IE 自動起動"), std::string::npos) << Report();
  EXPECT_EQ(ReadIfThere(dir_ / "run.out").find("standin:"), std::string::npos) << Report();
}

// A fresh profile that starts on the page at once: no first-run pages, no update, telemetry or
// background network traffic, and a save box that asks for the file name.
constexpr char kFirefoxPrefs[] = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.startup.page", 0);
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.uitour.enabled", false);
user_pref("browser.disableResetPrompt", true);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.warnOnQuit", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.translations.enable", false);
user_pref("browser.download.useDownloadDir", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.search.update", false);
user_pref("app.update.auto", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("signon.rememberSignons", false);
)";

TEST_F(BrowserFetchRun, FirefoxSavesTheFailedPageAndItIsImported) {
  const std::string firefox = "/usr/bin/firefox-esr";
  if (!fs::exists(firefox)) {
    GTEST_SKIP() << "firefox-esr is not installed (scripts/install-deps.sh could not install it)";
  }
  if (!XServer::Installed(XServer::Manager::kOpenbox)) GTEST_SKIP() << "openbox is not installed";
  XServer server(XServer::Manager::kOpenbox);
  StartSite();
  const fs::path profile = dir_ / "firefox-profile";
  fs::create_directory(profile);
  WriteFile(profile / "user.js", kFirefoxPrefs);
  // Base wait 2 s: Firefox takes some seconds to show the page, the save box to open, the save
  // to finish.
  WriteSettings({"firefox-esr --new-instance --profile " + profile.string(), "^s,fnam,~,", "",
                 "   00:03 2    00:05"});
  const std::optional<int> status = RunAuto(server.display(), 400000);
  ASSERT_EQ(status, 0) << Report();
  ExpectTheFailedDayImported();
  // Firefox appends the extension it prefers.
  EXPECT_NE(LogText().find("ブラウザの保存したページ stp1.htm.html を "), std::string::npos)
      << Report();
}

}  // namespace
}  // namespace norvex
