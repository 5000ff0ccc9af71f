/*
 * Serves a sample guide site to the grabber's tests and supplies the settings text, the document
 * reader and the grab context they work with. A chart request is reduced to its date, and the page
 * for that day is made at that moment, so the failing, next_day, chart and rewrite members take
 * effect on the requests that follow a change. Requests for other targets go to sample::Serve. The
 * context's callbacks point back into the GrabPlatform, which therefore has to outlive the
 * context.
 */
#include "tests/grabber/grabber_site.h"

#include <string_view>

#include "base/text.h"
#include "platform/linux/sqlite/guide_file.h"

namespace norvex::grabber::testing {

using norvex::testing::HttpServer;

namespace {

// The date ("yyyymmdd") of a chart page's request target, or empty for another target.
std::string ChartDate(const std::string& target) {
  const size_t head = target.find("head=");
  // The 5 skips "head=", so a target holding "head=202612220500" gives "20261222". A shorter value
  // comes back short and is turned away by CompactDate.
  if (!target.starts_with("/m/chart.action") || head == std::string::npos) return {};
  return target.substr(head + 5, 8);
}

// Checks the length alone and leaves the digits to ParseDateText: "20261222" is passed on as
// "2026/12/22".
std::optional<DateTime> CompactDate(const std::string& date) {
  if (date.size() != 8) return std::nullopt;
  return ParseDateText(
      AsciiToText(date.substr(0, 4) + "/" + date.substr(4, 2) + "/" + date.substr(6, 2)));
}

}  // namespace

// The handler captures this, so the site must stay at its address. server_ is the last member
// declared, so the members the handler reads are built before the server and destroyed after it.
SampleSite::SampleSite()
    : server_([this](const std::string& target) -> std::optional<HttpServer::Response> {
        const std::string date = ChartDate(target);
        if (date.empty()) {
          if (std::optional<std::string> body = sample::Serve(target)) {
            return HttpServer::Response{200, *body};
          }
          return std::nullopt;
        }
        if (failing.contains(date)) return HttpServer::Response{500, "busy\n", "text/plain"};
        const std::optional<DateTime> day = CompactDate(date);
        if (!day) return std::nullopt;
        // A site that answers a day it no longer has with its current page.
        const DateTime page_day = next_day.contains(date) ? AddDays(*day, 1) : *day;
        std::string page = sample::MakeChartPage(page_day, chart);
        // The date handed over is that of the page served, not the one requested: with "20261222"
        // in next_day, rewrite receives "20261223".
        if (rewrite) page = rewrite(FormatCompactDate(page_day), std::move(page));
        return HttpServer::Response{200, std::move(page)};
      }) {}

int SampleSite::chart_requests() const {
  int n = 0;
  for (const std::string& target : server_.Requests()) {
    if (target.starts_with("/m/chart.action")) ++n;
  }
  return n;
}

std::u16string SampleConfigText(const std::string& site, const std::u16string& extra_lines) {
  std::vector<PageStation> page;
  for (const sample::SampleStation& s : sample::SampleStations()) {
    page.push_back({AsciiToText(s.page_id), s.page_title});
  }
  const std::vector<std::u16string> codes = AssignCodes(page, {});
  std::vector<ConfiguredStation> stations;
  for (size_t i = 0; i < page.size(); ++i) stations.push_back({page[i], codes[i], true});
  std::vector<std::u16string> kept;
  // An empty text must add no entry, or the settings text would be given a kept line with nothing
  // in it.
  if (!extra_lines.empty()) kept.push_back(extra_lines);
  return ConfigText(site, stations, kept);
}

// Finds the programmes by plain text search, so entities in a title stay as written. The list ends
// at a programme whose tag is not closed or that has no Japanese title after it.
std::vector<Programme> Programmes(const std::string& document) {
  // The attribute's value after name=" from at, or empty.
  const auto value = [&document](size_t at, std::string_view name, size_t limit) {
    const size_t from = document.find(std::string(name) + "=\"", at);
    // The limit is the end of the programme's own tag; without it a missing attribute would be
    // filled from a later programme.
    if (from == std::string::npos || from > limit) return std::string();
    const size_t begin = from + name.size() + 2;
    return document.substr(begin, document.find('"', begin) - begin);
  };
  std::vector<Programme> found;
  for (size_t at = document.find("<programme "); at != std::string::npos;
       at = document.find("<programme ", at + 1)) {
    const size_t end = document.find('>', at);
    const size_t title = document.find("<title lang=\"ja\">", end);
    if (end == std::string::npos || title == std::string::npos) break;
    // 17 is the length of the title's opening tag, as searched for above.
    const size_t text = title + 17;
    found.emplace_back(value(at, "channel", end), value(at, "start", end), value(at, "stop", end),
                       document.substr(text, document.find("</title>", text) - text));
  }
  return found;
}

// The callbacks read lock, end_requested and lock_failure when they are called, so a test may
// change them after the context is made. Output and log are appended to and keep growing over
// several runs.
GrabContext GrabPlatform::Context() {
  return GrabContext{downloader,
                     database,
                     charset,
                     clock,
                     nullptr,
                     CreateDatabaseFile,
                     [this] { return lock; },
                     [this] { return end_requested; },
                     [this](std::string_view text) {
                       output += text;
                       return true;
                     },
                     [this](std::string_view text) { log += text; },
                     [this] { return lock_failure; }};
}

}  // namespace norvex::grabber::testing
