// The whole unattended run from process start: "norvex4 AUTO" without a display, as a scheduler
// starts it, importing the week of the sample site's page with range(3) stations (its own 8, or
// 32 or 128 columns) from 127.0.0.1 into a guide database that already holds range(0) older rows
// (other stations' earlier days, with titles and summaries of a real guide's length), with the
// station/date indexes (range(1) 1) or without, and with an xmltv= line (range(2) 1) or without.
// The backups at start-up are part of the run.
//
// Beside it, its floor measured in the same process: a plain copy of the database file as the
// program's backup copies it (1 MB reads at offsets, writes, fsync, from the same file and into
// the same folder, just before the run), the 8 downloads through one curl handle, and the week's
// rows inserted into a copy of the database in one transaction. Reported: the run's median
// ("run_ms"), the floor's parts (each the least of its runs), the run as a multiple of its floor
// ("x_floor"), the start-up backup alone ("backup_ms", the same rotation in this process), and
// the program's own peak resident memory ("rss_MB"), as the small launcher that starts it
// reports it.
//
//   norvex_bench --benchmark_filter=BM_Run
// The biggest size takes minutes to build; NORVEX_BENCH_MAX_ROWS caps the sizes run, and
// NORVEX_BENCH_BEFORE names another build of the program (an earlier one) that runs in turn with
// this one on the same databases ("before_ms", "before_rss_MB").

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/names.h"
#include "base/text.h"
#include "bench/older_rows.h"
#include "bench/station_codes.h"
#include "guidedb/guide_database.h"
#include "platform/common/headless/headless_window.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/backups.h"
#include "tests/guidedb/guide_db_fixture.h"
#include "tests/support/test_support.h"
#include "tools/sample_site/chart_page.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDays = 8;
constexpr int kRuns = 3;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A floor part's figure: the least of its runs, what the work costs at best.
double Least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

DateTime Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string PageAddress(const std::string& base, const DateTime& day) {
  return base + "/m/chart.action?id=-1&head=" + FormatCompactDate(day) +
         "0500&span=30&chartWidth=950&cellHeight=3&sticky=true&descriptive=true&iepgType=1"
         "&buttonType=0";
}

// The sample site's page with this many stations, each column with its day's own programmes;
// 8 stations are the site's own page.
sample::ChartOptions Options(int stations) { return sample::ChartOptions{stations, 0}; }

// The sample site with this many stations, its chart pages of the days around today built
// first, so that a download costs what sending the page costs.
class Site {
 public:
  explicit Site(int stations) : stations_(stations) {
    for (int d = -1; d <= kDays; ++d) {
      const DateTime day = AddDays(Today(), d);
      pages_[FormatCompactDate(day) + "0500"] = sample::MakeChartPage(day, Options(stations));
    }
    server_ = std::make_unique<testing::HttpServer>(
        [this](const std::string& target) -> std::optional<testing::HttpServer::Response> {
          const size_t at = target.find("head=");
          if (at == std::string::npos) {
            std::optional<std::string> body = sample::Serve(target);
            if (!body) return std::nullopt;
            return testing::HttpServer::Response{200, *body};
          }
          auto it = pages_.find(target.substr(at + 5, 12));
          if (it == pages_.end()) return std::nullopt;
          return testing::HttpServer::Response{200, it->second};
        });
  }
  int stations() const { return stations_; }
  std::string base_url() const { return server_->base_url(); }

 private:
  int stations_;
  std::map<std::string, std::string> pages_;
  std::unique_ptr<testing::HttpServer> server_;
};

Site& TheSite(int stations) {
  static std::map<int, std::unique_ptr<Site>> sites;
  std::unique_ptr<Site>& site = sites[stations];
  if (!site) site = std::make_unique<Site>(stations);
  return *site;
}

// SQL of the code of configured station number n (0 to 7), as the settings file lists them.
std::string ConfiguredCodeOf(const std::string& n) {
  std::string sql = "CASE " + n;
  const std::vector<sample::SampleStation> stations = sample::SampleStations();
  for (size_t s = 0; s < stations.size(); ++s) {
    sql += " WHEN " + std::to_string(s) + " THEN '" + TextToUtf8(stations[s].code) + "'";
  }
  return sql + " END";
}

// Guide databases to start from, by size and indexes, built once per process.
class Databases {
 public:
  const fs::path& Get(int64_t rows, bool indexes) {
    const auto key = std::make_pair(rows, indexes);
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    const fs::path file =
        dir_ / ("rows" + std::to_string(rows) + (indexes ? "-indexed" : "-plain") + ".mdb");
    testing::CreateGuideDb(file);
    testing::RawDb db(file);
    if (!indexes) {
      db.Exec(
          "DROP INDEX event_by_station_date; DROP INDEX event_by_date; "
          "DROP INDEX station_by_code_date; DROP INDEX station_by_date;");
    }
    // 2,000 rows a day on the days before the run's: a quarter of them of the configured
    // stations (which the XMLTV export writes), the rest of 750 other stations; titles and
    // summaries as long as a real guide's.
    if (rows > 0) {
      const std::string day = "date('now', 'localtime', printf('-%d days', 1 + i / 2000))";
      db.Exec(
          "BEGIN;"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(rows - 1) +
          ") INSERT INTO event (station_code, event_code, event_code2, start_date, "
          "event_stime, event_etime, event_content, event_column, key_code) "
          "SELECT CASE WHEN i % 4 = 0 THEN " +
          ConfiguredCodeOf("i / 4 % 8") +
          " ELSE printf('9%03d', i % 750) END, printf('OTHER%08d', i), '000000000000', " + day +
          " || ' 00:00:00', datetime(" + day +
          ", '+5 hours', printf('+%d minutes', (i % 2) * 30)), datetime(" + day +
          ", '+5 hours', '+30 minutes'), " + OlderTitleSql("i") + ", " + OlderSummarySql("i") +
          ", 'L1' FROM n;"
          "INSERT INTO station (station_code, station_name, start_date, link_station_code) "
          "SELECT DISTINCT station_code, 'よその局', start_date, station_code FROM event;"
          "COMMIT;");
    }
    return made_.emplace(key, file).first->second;
  }

 private:
  testing::TempDir dir_;
  std::map<std::pair<int64_t, bool>, fs::path> made_;
};

Databases& TheDatabases() {
  static Databases databases;
  return databases;
}

// ---- The floor -------------------------------------------------------------------------------

// Reads the file and writes it anew, flushed to the disk: what any backup must cost. The same
// calls as the program's backup, so that the floor never costs more than what it bounds.
double PlainCopyMs(const fs::path& from, const fs::path& to) {
  const Clock::time_point start = Clock::now();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> buffer(kChunk);
  for (off_t offset = 0;; offset += static_cast<off_t>(kChunk)) {
    const ssize_t n = ::pread(in, buffer.data(), kChunk, offset);
    if (n <= 0 || ::write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
  }
  ::fsync(out);
  ::close(out);
  ::close(in);
  return Millis(Clock::now() - start);
}

size_t ToString(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The week's 8 pages through one curl handle into memory.
double DownloadsMs(const Site& site) {
  const Clock::time_point start = Clock::now();
  CURL* curl = curl_easy_init();
  for (int d = 0; d < kDays; ++d) {
    std::string body;
    const std::string address = PageAddress(site.base_url(), AddDays(Today(), d));
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // A connection of its own for each page: requests back to back on one kept-alive connection
    // wait for the server's Nagle and the client's delayed acknowledgement (40 ms), which the
    // program, parsing between its pages, does not meet.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_perform(curl);
  }
  curl_easy_cleanup(curl);
  return Millis(Clock::now() - start);
}

// "yyyy/mm/dd hh:mm" as the database keeps it.
std::string Stored(std::u16string_view text) {
  std::string s = TextToUtf8(text);
  std::replace(s.begin(), s.end(), '/', '-');
  return s + ":00";
}

// The week's programmes inserted into a copy of database in one transaction, synchronous=FULL.
double InsertsMs(const fs::path& database, const fs::path& work, int station_count) {
  const fs::path file = work / "inserts.mdb";
  fs::copy_file(database, file, fs::copy_options::overwrite_existing);
  const sample::ChartOptions options = Options(station_count);
  const std::vector<sample::SampleStation> stations = sample::StationsOf(options);
  const Clock::time_point start = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous = FULL; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO event (station_code, event_code, event_code2, start_date, "
                     "event_stime, event_etime, event_content, event_column, key_code) "
                     "VALUES (?, ?, '000000000000', ?, ?, ?, ?, ?, 'L1')",
                     -1, &insert, nullptr);
  int n = 0;
  for (int d = 0; d < kDays; ++d) {
    const DateTime day = AddDays(Today(), d);
    for (size_t s = 0; s < stations.size(); ++s) {
      const std::string code = TextToUtf8(stations[s].code);
      for (const sample::SampleProgramme& p :
           sample::ProgrammesOf(day, static_cast<int>(s), options)) {
        const std::string event_code = "W" + std::to_string(++n);
        const std::string title = TextToUtf8(p.title);
        const std::string summary = TextToUtf8(p.summary);
        const std::string date = FormatDatabaseDateTime(day);
        const std::string from = Stored(p.start);
        const std::string to = Stored(p.end);
        sqlite3_bind_text(insert, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, event_code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, date.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, to.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, summary.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  const double ms = Millis(Clock::now() - start);
  fs::remove(file);
  return ms;
}

// ---- The run ---------------------------------------------------------------------------------

struct Outcome {
  int status = -1;
  double ms = 0;
  double rss_mb = 0;
};

// This process's environment without a display, with HOME at dir.
std::vector<std::string> RunEnvironment(const fs::path& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
        name == "HOME") {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("HOME=" + dir.string());
  return env;
}

// "norvex4 AUTO" (or another mode) in dir without a display, standard output nowhere. Started
// through the launcher, which times it from its fork to its end and reads its own peak memory.
Outcome RunProgram(const fs::path& dir, const std::string& program, const char* mode = "AUTO") {
  const fs::path report = dir / "launcher-report.txt";
  fs::remove(report);
  std::vector<std::string> args = {NORVEX_BENCH_LAUNCHER, report.string(), dir.string(), program,
                                   mode};
  std::vector<std::string> env = RunEnvironment(dir);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Outcome outcome;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return outcome;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return outcome;
  }
  long rss_kb = 0;
  std::ifstream(report) >> outcome.status >> outcome.ms >> rss_kb;
  outcome.rss_mb = static_cast<double>(rss_kb) / 1024.0;
  return outcome;
}

int64_t MaxRows() {
  const char* cap = std::getenv("NORVEX_BENCH_MAX_ROWS");
  return cap != nullptr ? std::atoll(cap) : 4000000;
}

// A case with more older rows than NORVEX_BENCH_MAX_ROWS allows is skipped; true when it was.
bool SkippedAboveCap(benchmark::State& state, int64_t rows) {
  if (rows <= MaxRows()) return false;
  state.SkipWithError("above NORVEX_BENCH_MAX_ROWS");
  for (auto _ : state) {
  }
  return true;
}

// work/norvex.ini: the sample site, the guide database folder, its stations, and with xmltv the
// export into work/guide.xml.
void WriteSettings(const fs::path& work, const fs::path& dbdir, bool xmltv, const Site& site) {
  IconvCharset charset;
  std::u16string ini =
      u"site=" + AsciiToText(site.base_url()) + u"\r\nmdb=" + Utf8ToText(dbdir.string()) + u"/\r\n";
  if (xmltv) ini += u"xmltv=" + Utf8ToText((work / "guide.xml").string()) + u"\r\n";
  const std::vector<sample::SampleStation> stations = sample::StationsOf(Options(site.stations()));
  const std::vector<std::u16string> codes = DistinctCodes(stations);
  for (size_t s = 0; s < stations.size(); ++s) {
    ini += u"2000" + stations[s].name + u"," + codes[s] + u"\r\n";
  }
  testing::WriteFile(work / "norvex.ini", charset.TextToSJis(ini));
}

void BM_Run(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool indexes = state.range(1) != 0;
  const bool xmltv = state.range(2) != 0;
  const Site& site = TheSite(static_cast<int>(state.range(3)));
  if (SkippedAboveCap(state, rows)) return;
  const fs::path& prepared = TheDatabases().Get(rows, indexes);
  testing::TempDir work;
  const fs::path dbdir = work / "epgdata";
  fs::create_directory(dbdir);
  const fs::path file = dbdir / kGuideDatabaseName;

  WriteSettings(work.path(), dbdir, xmltv, site);

  const std::string program = std::string(NORVEX_BINARY_DIR) + "/norvex4";
  const char* before_program = std::getenv("NORVEX_BENCH_BEFORE");
  std::vector<double> times, copies, downloads, inserts, backups, before_times;
  double rss = 0;
  double before_rss = 0;
  // Each measurement starts with nothing left to write back to the disk.
  auto fresh_copy = [&] {
    for (const fs::directory_entry& e : fs::directory_iterator(dbdir)) fs::remove(e.path());
    fs::remove(work / "guide.xml");
    fs::copy_file(prepared, file, fs::copy_options::overwrite_existing);
    ::sync();
  };
  int status = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (before_program != nullptr) {
      fresh_copy();
      const Outcome before = RunProgram(work.path(), before_program);
      before_times.push_back(before.ms);
      before_rss = std::max(before_rss, before.rss_mb);
    }
    fresh_copy();
    downloads.push_back(DownloadsMs(site));
    inserts.push_back(InsertsMs(prepared, work.path(), site.stations()));
    ::sync();
    {
      HeadlessWindow window;
      SqliteEngine engine;
      const Clock::time_point start = Clock::now();
      RotateBackups(Utf8ToText(dbdir.string()) + u"/", window, engine, "");
      backups.push_back(Millis(Clock::now() - start));
      for (int g = 1; g <= 5; ++g) {
        fs::path copy = file;
        copy += ".norvex0" + std::to_string(g);
        fs::remove(copy);
      }
      ::sync();
    }
    const fs::path plain_copy = dbdir / "plain-copy.mdb";
    copies.push_back(PlainCopyMs(file, plain_copy));
    fs::remove(plain_copy);
    ::sync();
    state.ResumeTiming();
    const Outcome outcome = RunProgram(work.path(), program);
    state.SetIterationTime(outcome.ms / 1000.0);
    times.push_back(outcome.ms);
    rss = std::max(rss, outcome.rss_mb);
    status = std::max(status, outcome.status);
  }
  if (status != 0) state.SkipWithError("norvex4 AUTO did not end with status 0");
  const double floor = Least(copies) + Least(downloads) + Least(inserts);
  state.counters["run_ms"] = Median(times);
  state.counters["copy_ms"] = Least(copies);
  state.counters["dl_ms"] = Least(downloads);
  state.counters["insert_ms"] = Least(inserts);
  state.counters["floor_ms"] = floor;
  state.counters["x_floor"] = Median(times) / floor;
  state.counters["backup_ms"] = Median(backups);
  state.counters["rss_MB"] = rss;
  if (before_program != nullptr) {
    state.counters["before_ms"] = Median(before_times);
    state.counters["before_rss_MB"] = before_rss;
  }
}

BENCHMARK(BM_Run)
    ->ArgsProduct({{0, 40000, 400000, 1000000, 4000000}, {1, 0}, {0, 1}, {8}})
    ->ArgNames({"rows", "indexes", "xmltv", "stations"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRuns);
// The page's width: more stations a day, beside a history of the sample's 8.
BENCHMARK(BM_Run)
    ->ArgsProduct({{0, 40000}, {1}, {0}, {32, 128}})
    ->ArgNames({"rows", "indexes", "xmltv", "stations"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRuns);

// The dry run beside the real run on the same database: it reads what the real run writes, so
// it costs about as much, whatever the history beside the week.
void BM_DryRun(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool indexes = state.range(1) != 0;
  if (SkippedAboveCap(state, rows)) return;
  const fs::path& prepared = TheDatabases().Get(rows, indexes);
  testing::TempDir work;
  const fs::path dbdir = work / "epgdata";
  fs::create_directory(dbdir);
  const fs::path file = dbdir / kGuideDatabaseName;
  WriteSettings(work.path(), dbdir, false, TheSite(8));
  const std::string program = std::string(NORVEX_BINARY_DIR) + "/norvex4";
  std::vector<double> dry_times, run_times;
  int status = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(prepared, file, fs::copy_options::overwrite_existing);
    ::sync();
    state.ResumeTiming();
    const Outcome dry = RunProgram(work.path(), program, "--dry-run");
    state.SetIterationTime(dry.ms / 1000.0);
    dry_times.push_back(dry.ms);
    state.PauseTiming();
    const Outcome run = RunProgram(work.path(), program);
    run_times.push_back(run.ms);
    status = std::max({status, dry.status, run.status});
    state.ResumeTiming();
  }
  if (status != 0) state.SkipWithError("a run did not end with status 0");
  state.counters["dry_ms"] = Median(dry_times);
  state.counters["run_ms"] = Median(run_times);
  state.counters["x_run"] = Median(dry_times) / Median(run_times);
}

BENCHMARK(BM_DryRun)
    ->ArgsProduct({{0, 1000000}, {1, 0}})
    ->ArgNames({"rows", "indexes"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRuns);

}  // namespace
}  // namespace norvex
