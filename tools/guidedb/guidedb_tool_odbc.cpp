// norvex_guidedb_tool for Windows: makes an empty guide database as the recording application
// would (a Jet file through the Access driver), and prints what a guide database holds.
//   norvex_guidedb_tool create DIR   DIR\mAgicTV5.mdb with empty tables (never overwrites)
//   norvex_guidedb_tool show DIR     stations, then programmes by station and date
// NORVEX_ODBC_DRIVER names the ODBC driver; NORVEX_DB_PASSWORD the database password.

#include <windows.h>
// After <windows.h>, which it needs.
#include <odbcinst.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include "base/datetime.h"
#include "base/names.h"
#include "base/text.h"
#include "platform/common/odbc/odbc_database.h"

namespace {

namespace fs = std::filesystem;
using norvex::DbRow;
using norvex::DbValue;

constexpr const char* kFileName = norvex::kGuideDatabaseName;

// The guide tables in Jet's SQL; the columns the importer leaves out keep their defaults.
constexpr const char* kJetSchema[] = {
    "CREATE TABLE station (station_code TEXT(255) NOT NULL, station_name TEXT(255), "
    "start_date DATETIME NOT NULL, link_station_code TEXT(255), "
    "channel_number INTEGER NOT NULL DEFAULT 0, visible INTEGER NOT NULL DEFAULT 1)",
    "CREATE INDEX station_by_code_date ON station (station_code, start_date)",
    "CREATE INDEX station_by_date ON station (start_date)",
    "CREATE TABLE event (station_code TEXT(255) NOT NULL, event_code TEXT(255) NOT NULL UNIQUE, "
    "event_code2 TEXT(255), start_date DATETIME NOT NULL, event_stime DATETIME, "
    "event_etime DATETIME, event_content MEMO, event_column MEMO, key_code TEXT(255), "
    "reserve_flag INTEGER NOT NULL DEFAULT 0, remark TEXT(255) NOT NULL DEFAULT '')",
    "CREATE INDEX event_by_station_date ON event (station_code, start_date)",
    "CREATE INDEX event_by_date ON event (start_date)",
    "CREATE TABLE autores (keyword1 TEXT(255), keyword2 TEXT(255), keyword3 TEXT(255), "
    "key_code TEXT(255), station_code TEXT(255), date_start DATETIME, date_end DATETIME, "
    "time_start DATETIME, time_end DATETIME, [Day] INTEGER, screen_nature INTEGER, "
    "priority INTEGER, protect INTEGER)",
};

// A variable set to an empty text counts as unset and gives the fallback.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string Driver() {
  // A process can load only ODBC drivers of its own bitness, so the pointer size, 8 bytes in a
  // 64-bit build, picks the default name.
  return Env("NORVEX_ODBC_DRIVER", sizeof(void*) == 8 ? "Microsoft Access Driver (*.mdb, *.accdb)"
                                                      : norvex::kAccessDriver);
}

// Paths are wide on Windows, while the printf calls here take bytes; messages therefore pass
// through UTF-8.
std::string Utf8(const fs::path& path) { return norvex::TextToUtf8(path.u16string()); }

int Fail(const fs::path& file, const std::string& reason) {
  std::fprintf(stderr, "norvex_guidedb_tool: %s: %s\n", Utf8(file).c_str(), reason.c_str());
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: norvex_guidedb_tool create DIR   make DIR\\%s with empty tables\n"
               "       norvex_guidedb_tool show DIR     print its stations and programmes\n",
               kFileName);
  return 2;
}

// Tries the alternatives in turn: null, integer, text. What remains is taken as a date-time, and
// std::get would throw on anything else, so a new alternative of DbValue needs its own branch
// here.
std::string Text(const DbValue& value) {
  if (std::holds_alternative<norvex::Null>(value)) return "(null)";
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  if (const auto* s = std::get_if<std::u16string>(&value)) return norvex::TextToUtf8(*s);
  // The database's text of the date-time without its seconds.
  return norvex::FormatDatabaseDateTime(std::get<norvex::DateTime>(value)).substr(0, 16);
}

int Create(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(dir, ec.message());
  // An error while looking refuses too. This check also makes the removal further down acceptable:
  // any file found there was made by this run.
  if (fs::exists(file, ec) || ec) {
    return Fail(file, "already exists; not overwritten (remove it first to start afresh)");
  }
  // The path stands in quotes because a blank would otherwise end it; the word after it names the
  // sort order of the new database.
  std::wstring attributes = L"CREATE_DB=\"" + file.wstring() + L"\" General";
  // The installer expects a list of NUL-terminated entries closed by one more NUL. They are
  // appended one by one, since a NUL inside a literal would end the text there.
  attributes.push_back(L'\0');
  attributes.push_back(L'\0');
  const std::u16string driver = norvex::Utf8ToText(Driver());
  // wchar_t is 16 bits on Windows, so copying unit by unit keeps the UTF-16 text intact, surrogate
  // pairs included.
  const std::wstring wide_driver(driver.begin(), driver.end());
  if (!SQLConfigDataSourceW(nullptr, ODBC_ADD_DSN, wide_driver.c_str(), attributes.c_str())) {
    return Fail(file, "the driver \"" + Driver() + "\" cannot create it");
  }
  try {
    norvex::OdbcEngine engine(Driver());
    engine.set_extended_ansi_sql(true);  // DEFAULT in the table definitions
    auto db = engine.Open(file, Env(norvex::kPasswordVariable, ""));
    // Runs in array order, as each index needs its table to exist already.
    for (const char* sql : kJetSchema) db->Execute(sql, {});
  } catch (const norvex::DatabaseError& e) {
    // db and engine went out of scope when the exception left the try block, so they are gone
    // before the removal. The error_code form keeps a failed removal from hiding the first error.
    fs::remove(file, ec);
    return Fail(file, e.what());
  }
  std::printf("created %s\n", Utf8(file).c_str());
  return 0;
}

int Show(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  try {
    norvex::OdbcEngine engine(Driver());
    auto db = engine.Open(file, Env(norvex::kPasswordVariable, ""));
    const auto stations = db->Query(
        "SELECT station_code, station_name, start_date, link_station_code FROM station "
        "ORDER BY station_code, start_date",
        {});
    // Printed before the events are queried, so an error in the second query follows a station
    // list already shown, and the exit status is 1.
    std::printf("%s\n\nstations: %zu\n", Utf8(file).c_str(), stations.size());
    for (const DbRow& r : stations) {
      std::printf("  %s %s %s %s\n", Text(r[0]).c_str(), Text(r[1]).c_str(),
                  Text(r[2]).substr(0, 10).c_str(), Text(r[3]).c_str());
    }
    const auto events = db->Query(
        "SELECT station_code, start_date, event_stime, event_etime, key_code, event_content, "
        "event_column, event_code FROM event "
        "ORDER BY station_code, start_date, event_stime, event_code",
        {});
    std::printf("\nprogrammes: %zu\n", events.size());
    // Starts empty, which no heading can equal because each holds at least a blank; the first row
    // therefore prints its heading.
    std::string group;
    for (const DbRow& r : events) {
      // The first 10 characters of "2024-05-01 00:00" are the date. A heading is printed whenever
      // station or date changes, which gives one for each pair only because the query sorts by
      // both.
      const std::string head = Text(r[0]) + " " + Text(r[1]).substr(0, 10);
      if (head != group) {
        std::printf("\n%s\n", head.c_str());
        group = head;
      }
      std::printf("  %s %s %s %s %s %s\n", Text(r[2]).c_str(), Text(r[3]).c_str(),
                  Text(r[4]).c_str(), Text(r[5]).c_str(), Text(r[6]).c_str(), Text(r[7]).c_str());
    }
  } catch (const norvex::DatabaseError& e) {
    std::fprintf(stderr, "norvex_guidedb_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

// Wide arguments keep folder names that the ANSI code page cannot hold; they go into fs::path
// without conversion.
int wmain(int argc, wchar_t** argv) {
  // The console shows UTF-8 as the Linux tool prints it.
  SetConsoleOutputCP(CP_UTF8);
  // The count is tested first, so argv[2] is read only when it exists. An empty DIR is refused, as
  // it would mean the current folder.
  if (argc != 3 || argv[2][0] == L'\0') return Usage();
  const std::wstring command = argv[1];
  if (command == L"create") return Create(argv[2]);
  if (command == L"show") return Show(argv[2]);
  return Usage();
}
