// The unattended week as it really runs: RunBatch on the recording screen downloads 8 chart pages
// of the sample site's stations (range(0): 8, 32 or 128 columns, each with its day's own
// programmes) from 127.0.0.1 with libcurl, parses them and writes the week's programmes into a
// guide database on the disk: once a fresh one, once one that already holds 40,000 rows of other
// days and stations and no index on the columns the replacement deletes by.
//
// Beside it, the floor that the disk, the parser and the network allow: the 8 downloads alone
// (one reused curl handle, into memory), the parse alone, and the same rows inserted in one
// transaction with synchronous=FULL, each the least of 7 runs measured once per process and
// station count (BM_WeekFloor shows it alone). The week benchmarks report their median as a
// multiple of that floor ("x_floor"), the cost of one programme ("us_per_row"), and the longest
// a write transaction of the batch kept the database locked ("lock_max_ms").

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquire/batch.h"
#include "base/app_state.h"
#include "base/datetime.h"
#include "base/text.h"
#include "bench/older_rows.h"
#include "bench/station_codes.h"
#include "entries/entry_row.h"
#include "guidedb/guide_database.h"
#include "guidedb/store_station.h"
#include "parse/column_parser.h"
#include "platform/api/clock.h"
#include "platform/common/headless/headless_window.h"
#include "platform/linux/curl/curl_downloader.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/settings_file.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/recording_screen.h"
#include "tests/support/set_clock.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDays = 8;
const DateTime kNow{2026, 12, 22, 10, 15, 0};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A floor part's figure: the least of its runs. A floor is what the work costs at best, and one
// stall of the loopback (a delayed acknowledgement) in a part must not lift it above the run.
double Least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The sample site's page with this many stations, each column with its day's own programmes.
sample::ChartOptions Options(int stations) { return sample::ChartOptions{stations, 0}; }

// The site: the chart page of every day of the week, built once per station count.
class Site {
 public:
  explicit Site(int stations) : stations_(stations) {
    for (int d = 0; d < kDays; ++d) {
      const DateTime day = AddDays(kNow, d);
      pages_[TextToUtf8(FormatDate(day))] = sample::MakeChartPage(day, Options(stations));
      addresses_.push_back("");
    }
    server_ = std::make_unique<testing::HttpServer>(
        [this](const std::string& target) -> std::optional<testing::HttpServer::Response> {
          const size_t at = target.find("head=");
          if (at == std::string::npos || target.size() < at + 13) return std::nullopt;
          const std::string d = target.substr(at + 5, 8);
          auto it = pages_.find(d.substr(0, 4) + "/" + d.substr(4, 2) + "/" + d.substr(6, 2));
          if (it == pages_.end()) return std::nullopt;
          return testing::HttpServer::Response{200, it->second};
        });
    for (int d = 0; d < kDays; ++d) {
      addresses_[static_cast<size_t>(d)] = ChartPageAddress(base_url(), AddDays(kNow, d));
    }
  }
  int stations() const { return stations_; }
  std::string base_url() const { return server_->base_url(); }
  const std::vector<std::string>& addresses() const { return addresses_; }
  const std::string& page(int day) const {
    return pages_.at(TextToUtf8(FormatDate(AddDays(kNow, day))));
  }

 private:
  int stations_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> addresses_;
  std::unique_ptr<testing::HttpServer> server_;
};

Site& TheSite(int stations) {
  static std::map<int, std::unique_ptr<Site>> sites;
  std::unique_ptr<Site>& site = sites[stations];
  if (!site) site = std::make_unique<Site>(stations);
  return *site;
}

// Counts how long each write transaction of the batch holds the database: from its BEGIN to its
// COMMIT or ROLLBACK, and a statement run outside a transaction by itself.
class LockTimer : public DatabaseEngine {
 public:
  explicit LockTimer(DatabaseEngine& inner) : inner_(inner) {}
  std::unique_ptr<DatabaseConnection> Open(const fs::path& file,
                                           const std::string& password) override {
    return std::make_unique<Connection>(inner_.Open(file, password), longest_ms_);
  }
  std::unique_ptr<DatabaseConnection> OpenReadOnly(const fs::path& file,
                                                   const std::string& password) override {
    return std::make_unique<Connection>(inner_.OpenReadOnly(file, password), longest_ms_);
  }
  void Compact(const fs::path& database, const fs::path& copy,
               const std::string& password) override {
    inner_.Compact(database, copy, password);
  }
  double longest_ms() const { return longest_ms_; }

 private:
  class Connection : public ForwardingConnection {
   public:
    Connection(std::unique_ptr<DatabaseConnection> inner, double& longest_ms)
        : ForwardingConnection(std::move(inner)), longest_ms_(longest_ms) {}
    ExecResult Execute(std::string_view sql, const std::vector<DbValue>& params) override {
      const Clock::time_point start = Clock::now();
      const ExecResult result = ForwardingConnection::Execute(sql, params);
      if (!open_) Note(start);
      return result;
    }
    void Begin() override {
      begun_ = Clock::now();
      ForwardingConnection::Begin();
      open_ = true;
    }
    void Commit() override {
      ForwardingConnection::Commit();
      open_ = false;
      Note(begun_);
    }
    void Rollback() override {
      ForwardingConnection::Rollback();
      open_ = false;
      Note(begun_);
    }

   private:
    void Note(Clock::time_point start) {
      longest_ms_ = std::max(longest_ms_, Millis(Clock::now() - start));
    }
    double& longest_ms_;
    Clock::time_point begun_;
    bool open_ = false;
  };
  DatabaseEngine& inner_;
  double longest_ms_ = 0;
};

// ---- The floor -------------------------------------------------------------------------------

size_t ToString(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The 8 pages through one curl handle into memory; the total bytes.
size_t DownloadAlone(const std::vector<std::string>& addresses) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  size_t bytes = 0;
  for (const std::string& address : addresses) {
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // A connection of its own for each page: requests back to back on one kept-alive connection
    // wait for the server's Nagle and the client's delayed acknowledgement (40 ms), which the
    // program, parsing between its pages, does not meet.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    if (curl_easy_perform(curl) != CURLE_OK) body.clear();
    bytes += body.size();
  }
  curl_easy_cleanup(curl);
  return bytes;
}

// Every station column of every page, as the batch parses them; the entry rows of each day.
std::vector<std::vector<std::u16string>> ParseAlone(const Site& site, const IconvCharset& charset) {
  testing::RecordingScreen screen;
  screen.running = true;
  Settings settings;
  int16_t counter = 0;
  EntryList entries;
  std::vector<std::vector<std::u16string>> rows(kDays);
  const std::vector<sample::SampleStation> stations = sample::StationsOf(Options(site.stations()));
  for (int d = 0; d < kDays; ++d) {
    const std::string& html = site.page(d);
    const std::vector<unsigned char> page(html.begin(), html.end());
    BatchFields batch;
    const DateTime day = AddDays(kNow, d);
    batch.target_date = DateTime{day.year, day.month, day.day};
    batch.broadcast_day_start = DateTime{day.year, day.month, day.day, 5, 0, 0};
    const PageContext ctx{page, screen, charset, settings, counter};
    int32_t pos = 0;
    for (int s = 0; s < site.stations(); ++s) {
      pos = ParseStationColumn(ctx, batch, pos, stations[static_cast<size_t>(s)].name, entries) + 1;
      for (size_t i = 0; i < entries.size(); ++i)
        rows[static_cast<size_t>(d)].push_back(entries[i]);
      entries.Clear();
    }
    screen.log.clear();
  }
  return rows;
}

void Bind(sqlite3_stmt* stmt, int index, std::u16string_view text) {
  const std::string utf8 = TextToUtf8(text);
  sqlite3_bind_text(stmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

std::u16string StoredTime(std::u16string_view minute_text) {
  std::u16string s(minute_text);
  s[4] = u'-';
  s[7] = u'-';
  return s.size() == 10 ? s + u" 00:00:00" : s + u":00";
}

// The same rows, one station row per station and day, in one transaction of a fresh database.
void InsertAlone(const fs::path& file, int station_count,
                 const std::vector<std::vector<std::u16string>>& rows) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL; BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* station = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO station (station_code, station_name, start_date, "
                     "link_station_code) VALUES (?, ?, ?, ?)",
                     -1, &station, nullptr);
  sqlite3_stmt* event = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO event (station_code, event_code, event_code2, start_date, "
                     "event_stime, event_etime, event_content, event_column, key_code) VALUES "
                     "(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     -1, &event, nullptr);
  const std::vector<sample::SampleStation> stations = sample::StationsOf(Options(station_count));
  for (int d = 0; d < kDays; ++d) {
    const std::u16string date = StoredTime(FormatDate(AddDays(kNow, d)));
    for (const sample::SampleStation& s : stations) {
      Bind(station, 1, s.code);
      Bind(station, 2, s.name);
      Bind(station, 3, date);
      Bind(station, 4, s.code);
      sqlite3_step(station);
      sqlite3_reset(station);
    }
    for (const std::u16string& row : rows[static_cast<size_t>(d)]) {
      const EntryFields f = SplitEntryRow(row);
      Bind(event, 1, u"0101");
      Bind(event, 2,
           EventCode(f.start, 101).value_or(u"") + Decimal(sqlite3_last_insert_rowid(db)));
      Bind(event, 3, u"000000000000");
      Bind(event, 4, date);
      Bind(event, 5, StoredTime(f.start));
      Bind(event, 6, StoredTime(f.end));
      Bind(event, 7, f.title);
      if (f.summary.empty()) {
        sqlite3_bind_null(event, 8);
      } else {
        Bind(event, 8, f.summary);
      }
      Bind(event, 9, f.genre);
      sqlite3_step(event);
      sqlite3_reset(event);
    }
  }
  sqlite3_finalize(station);
  sqlite3_finalize(event);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
}

struct Floor {
  double download_ms = 0;
  double parse_ms = 0;
  double insert_ms = 0;
  size_t rows = 0;
  double total() const { return download_ms + parse_ms + insert_ms; }
};

// Each part measured alone, the median of a few runs; measured once per process and station count.
Floor MeasureFloor(Site& site) {
  constexpr int kRuns = 7;
  IconvCharset charset;
  Floor f;
  std::vector<double> download, parse, insert;
  std::vector<std::vector<std::u16string>> rows;
  for (int r = 0; r < kRuns; ++r) {
    Clock::time_point t = Clock::now();
    DownloadAlone(site.addresses());
    download.push_back(Millis(Clock::now() - t));
    t = Clock::now();
    rows = ParseAlone(site, charset);
    parse.push_back(Millis(Clock::now() - t));
    testing::TempDir dir;
    testing::CreateGuideDb(dir / kGuideDatabaseName);
    t = Clock::now();
    InsertAlone(dir / kGuideDatabaseName, site.stations(), rows);
    insert.push_back(Millis(Clock::now() - t));
  }
  f.download_ms = Least(download);
  f.parse_ms = Least(parse);
  f.insert_ms = Least(insert);
  for (const auto& day : rows) f.rows += day.size();
  return f;
}

const Floor& TheFloor(int stations) {
  static std::map<int, Floor> floors;
  if (auto it = floors.find(stations); it != floors.end()) return it->second;
  return floors.emplace(stations, MeasureFloor(TheSite(stations))).first->second;
}

void ReportFloor(benchmark::State& state, const Floor& f) {
  state.counters["floor_ms"] = f.total();
  state.counters["dl_ms"] = f.download_ms;
  state.counters["parse_ms"] = f.parse_ms;
  state.counters["insert_ms"] = f.insert_ms;
}

// The floor as a benchmark of its own: the same one measurement that the weeks are compared
// with, so that the binary has one figure for each part.
void BM_WeekFloor(benchmark::State& state) {
  const Floor& f = TheFloor(static_cast<int>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(f.total() / 1000.0);
  ReportFloor(state, f);
}

// ---- The week --------------------------------------------------------------------------------

// A database holding rows of 2,000 other stations' earlier days and no index on station_code or
// start_date, as a recording application's own database may be.
void FillWithOtherRows(const fs::path& file) {
  testing::RawDb db(file);
  db.Exec(
      "DROP INDEX event_by_station_date; DROP INDEX event_by_date; "
      "DROP INDEX station_by_code_date; DROP INDEX station_by_date;");
  db.Exec(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39999) "
      "INSERT INTO event (station_code, event_code, event_code2, start_date, event_stime, "
      "event_etime, event_content, event_column, key_code) "
      "SELECT printf('9%03d', i % 1000), printf('OTHER%06d', i), '000000000000', "
      "datetime('2026-11-01', printf('+%d days', i / 2000)), "
      "datetime('2026-11-01 05:00:00', printf('+%d days', i / 2000), printf('+%d minutes', "
      "(i % 2) * 30)), datetime('2026-11-01 05:30:00', printf('+%d days', i / 2000)), " +
      OlderTitleSql("i") + ", " + OlderSummarySql("i") +
      ", 'L1' FROM n;"
      "INSERT INTO station (station_code, station_name, start_date, link_station_code) "
      "SELECT DISTINCT station_code, 'よその局', start_date, station_code FROM event;"
      "COMMIT;");
}

void Week(benchmark::State& state, bool other_rows) {
  Site& site = TheSite(static_cast<int>(state.range(0)));
  testing::TempDir work;
  testing::WorkingDirectory cwd(work.path());
  const fs::path dbdir = work / "epgdata";
  fs::create_directory(dbdir);
  const fs::path file = dbdir / kGuideDatabaseName;
  const fs::path prepared = work / "prepared.mdb";
  testing::CreateGuideDb(prepared);
  if (other_rows) FillWithOtherRows(prepared);

  IconvCharset charset;
  std::u16string ini =
      u"site=" + AsciiToText(site.base_url()) + u"\r\nmdb=" + Utf8ToText(dbdir.string()) + u"/\r\n";
  const std::vector<sample::SampleStation> stations = sample::StationsOf(Options(site.stations()));
  const std::vector<std::u16string> codes = DistinctCodes(stations);
  for (size_t s = 0; s < stations.size(); ++s) {
    ini += u"2000" + stations[s].name + u"," + codes[s] + u"\r\n";
  }
  testing::WriteFile(work / "norvex.ini", charset.TextToSJis(ini));

  std::vector<double> times;
  double longest_lock = 0;
  size_t rows = 0;
  for (auto _ : state) {
    fs::copy_file(prepared, file, fs::copy_options::overwrite_existing);
    HeadlessWindow window;  // for the settings reader alone
    testing::RecordingScreen screen;
    GuideSession guide;
    CurlDownloader downloader;
    SqliteEngine sqlite;
    LockTimer engine(sqlite);
    testing::SetClock clock(kNow);
    const BatchServices services{screen, guide, downloader, engine, charset, clock};
    AppState app;
    LoadSettings(app, window, charset);
    screen.running = true;

    const Clock::time_point start = Clock::now();
    RunBatch(app, services, DayRange{0, app.settings.day_count});
    const double ms = Millis(Clock::now() - start);
    state.SetIterationTime(ms / 1000.0);
    times.push_back(ms);
    longest_lock = std::max(longest_lock, engine.longest_ms());
    state.PauseTiming();
    rows = static_cast<size_t>(std::stoul(
        testing::RawDb(file).Rows("SELECT count(*) FROM event WHERE station_code < '9'")[0][0]));
    state.ResumeTiming();
  }
  const Floor& floor = TheFloor(site.stations());
  ReportFloor(state, floor);
  state.counters["median_ms"] = Median(times);
  state.counters["x_floor"] = Median(times) / floor.total();
  state.counters["us_per_row"] = rows > 0 ? Median(times) * 1000.0 / static_cast<double>(rows) : 0;
  state.counters["lock_max_ms"] = longest_lock;
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_WeekFreshDatabase(benchmark::State& state) { Week(state, false); }
void BM_WeekBesideOtherRows(benchmark::State& state) { Week(state, true); }

BENCHMARK(BM_WeekFloor)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->ArgName("stations")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_WeekFreshDatabase)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->ArgName("stations")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);
BENCHMARK(BM_WeekBesideOtherRows)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->ArgName("stations")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

}  // namespace
}  // namespace norvex
