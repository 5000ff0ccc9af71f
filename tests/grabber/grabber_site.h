#pragma once
// What the grabber's tests share: the sample guide site on 127.0.0.1 (with days that fail on
// request), the platform objects of a grab, and the programmes of an XMLTV document.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "grabber/grab.h"
#include "grabber/station_config.h"
#include "platform/api/clock.h"
#include "platform/linux/curl/curl_downloader.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "tests/support/platform_charset.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex::grabber::testing {

// The sample site; the chart pages of the dates in failing ("yyyymmdd") answer 500.
class SampleSite {
 public:
  SampleSite();
  std::string address() const { return server_.base_url(); }
  std::set<std::string> failing;
  // The chart pages of these dates are answered with the next day's page, as by a site that
  // answers a day it no longer has with its current page.
  std::set<std::string> next_day;
  // The chart pages' make-up: the sample's own unless a test asks for more cells.
  sample::ChartOptions chart;
  // When set, makes the chart page of a date ("yyyymmdd") from the sample's.
  std::function<std::string(const std::string& date, std::string page)> rewrite;
  int chart_requests() const;

 private:
  norvex::testing::HttpServer server_;
};

// The stations of the sample site's page, every one taken, as a settings file's text.
std::u16string SampleConfigText(const std::string& site, const std::u16string& extra_lines = {});

// One programme of a document: channel, start, stop, title.
using Programme = std::tuple<std::string, std::string, std::string, std::string>;
std::vector<Programme> Programmes(const std::string& document);

// The platform objects of a grab and what it wrote.
struct GrabPlatform {
  PlatformCharset charset;
  CurlDownloader downloader;
  SqliteEngine database;
  norvex::testing::SetClock clock{DateTime{2026, 12, 22, 10, 15, 0}};
  bool end_requested = false;
  FolderLock lock = FolderLock::kHeld;
  std::string lock_failure;  // why lock is kUnavailable
  std::string output;        // what went to standard output
  std::string log;           // what went to standard error

  GrabContext Context();
};

}  // namespace norvex::grabber::testing
