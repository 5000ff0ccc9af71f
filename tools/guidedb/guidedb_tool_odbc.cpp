// norvex_guidedb_tool for Windows: makes an empty guide database as the recording application
// would (a Jet file through the Access driver), prints what a guide database holds, and checks one.
//   norvex_guidedb_tool create DIR   DIR\mAgicTV5.mdb with empty tables (never overwrites)
//   norvex_guidedb_tool show DIR     stations, then programmes by station and date
//   norvex_guidedb_tool check DIR    the guide tables, their rows and indexes, and whether
//                                    another program holds the file
//   norvex_guidedb_tool --version
// NORVEX_ODBC_DRIVER names the ODBC driver (by default the Access driver the program takes);
// NORVEX_DB_PASSWORD the database password. Messages are Japanese, the driver's own words in
// brackets; a console gets them as wide text, a file or pipe in code page 932.

#include <windows.h>
// After <windows.h>, which it needs.
#include <odbcinst.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "base/names.h"
#include "base/text.h"
#include "platform/common/odbc/odbc_database.h"

namespace {

namespace fs = std::filesystem;
using norvex::DbRow;
using norvex::DbValue;

constexpr const char* kFileName = norvex::kGuideDatabaseName;
constexpr const char* kGuideTables[] = {"station", "event", "autores"};
// The code page of the program's log and settings, which Japanese users' tools read.
constexpr UINT kFileCodePage = 932;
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

// Writes UTF-8 text to standard output or error as the console or file there takes it: a console
// wide (WriteConsoleW, whatever its code page, which is left as the user has it), anything else
// in code page 932.
void Write(DWORD which, const std::string& utf8) {
  const std::u16string text = norvex::Utf8ToText(utf8);
  // Lines end in CR LF, as Windows' text files and the program's log do.
  std::wstring wide;
  for (const char16_t c : text) {
    if (c == u'\n') wide.push_back(L'\r');
    wide.push_back(static_cast<wchar_t>(c));
  }
  const HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || wide.empty()) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const int size = WideCharToMultiByte(kFileCodePage, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(kFileCodePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                      size, nullptr, nullptr);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
void Say(const std::string& utf8) { Write(STD_OUTPUT_HANDLE, utf8); }
void Warn(const std::string& utf8) { Write(STD_ERROR_HANDLE, utf8); }

// A variable set to an empty text counts as unset and gives the fallback.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The program's own choice, so that the tool works on what the program would.
std::string Driver() {
  const char* named = std::getenv("NORVEX_ODBC_DRIVER");
  if (named != nullptr && *named != '\0') return named;
  return norvex::ChooseAccessDriver(norvex::InstalledOdbcDrivers(), sizeof(void*) == 8);
}

// Paths are wide on Windows, while the printf calls here take bytes; messages therefore pass
// through UTF-8.
std::string Utf8(const fs::path& path) { return norvex::TextToUtf8(path.u16string()); }

// Under Wine the SQLite driver is the host's and opens files by the host's names.
std::u16string HostFileName(const fs::path& file) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  static const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unix_file_name(fs::absolute(file).c_str());
  if (name == nullptr) return file.u16string();
  // The driver manager narrows each unit to a byte: the UTF-8 bytes go a unit each.
  std::u16string units;
  for (const char* c = name; *c != 0; ++c) units.push_back(static_cast<unsigned char>(*c));
  HeapFree(GetProcessHeap(), 0, name);
  return units;
}

norvex::OdbcEngine Engine(const std::string& driver) {
  norvex::OdbcEngine engine(driver, norvex::OdbcEngine::kShortLockTimeoutSeconds);
  const bool under_wine =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr;
  if (under_wine && driver.find("SQLite") != std::string::npos) {
    engine.SetDriverFileName(HostFileName);
  }
  return engine;
}

int Fail(const fs::path& file, const std::string& reason) {
  Warn("norvex_guidedb_tool: " + Utf8(file) + ": " + reason + "\n");
  return 1;
}

// The driver's words, as the program's messages keep them.
std::string Bracketed(const std::string& reason) { return " [" + reason + "]"; }

int Usage() {
  Warn(std::string("使い方: norvex_guidedb_tool create DIR   DIR\\") + kFileName +
       " を空の表で作る (上書きしない)\n"
       "        norvex_guidedb_tool show DIR     局と番組を表示する\n"
       "        norvex_guidedb_tool check DIR    表と行数、索引、他のプログラムが開いていないかを"
       "調べる\n"
       "        norvex_guidedb_tool --version    版を表示する\n");
  return 2;
}

// Why the installer refused the last call (SQLInstallerErrorW), in its words; empty without one.
std::string InstallerReason() {
  std::string reason;
  for (WORD record = 1; record <= 8; ++record) {
    DWORD code = 0;
    wchar_t message[SQL_MAX_MESSAGE_LENGTH] = {};
    WORD length = 0;
    const RETCODE rc = SQLInstallerErrorW(record, &code, message, SQL_MAX_MESSAGE_LENGTH, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    const std::u16string text(message,
                              message + std::min<size_t>(length, SQL_MAX_MESSAGE_LENGTH - 1));
    if (!reason.empty()) reason += "; ";
    reason += text.empty() ? "installer error " + std::to_string(code) : norvex::TextToUtf8(text);
  }
  return reason;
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
  if (ec) return Fail(dir, "フォルダを作れません" + Bracketed(ec.message()));
  if (fs::exists(file, ec) || ec) {
    return Fail(file, "既にあるので上書きしません (作り直すには先に消してください)");
  }
  const std::string driver = Driver();
  std::wstring attributes = L"CREATE_DB=\"" + file.wstring() + L"\" General";
  attributes.push_back(L'\0');
  attributes.push_back(L'\0');
  const std::u16string driver_text = norvex::Utf8ToText(driver);
  const std::wstring wide_driver(driver_text.begin(), driver_text.end());
  if (!SQLConfigDataSourceW(nullptr, ODBC_ADD_DSN, wide_driver.c_str(), attributes.c_str())) {
    const std::string reason = InstallerReason();
    return Fail(file, "ODBC ドライバ \"" + driver + "\" で作れません" +
                          Bracketed(reason.empty() ? "no reason given" : reason));
  }
  try {
    norvex::OdbcEngine engine = Engine(driver);
    engine.set_extended_ansi_sql(true);  // DEFAULT in the table definitions
    auto db = engine.Open(file, Env(norvex::kPasswordVariable, ""));
    for (const char* sql : kJetSchema) db->Execute(sql, {});
  } catch (const norvex::DatabaseError& e) {
    fs::remove(file, ec);
    return Fail(file, "表を作れません" + Bracketed(e.what()));
  }
  Say("作りました: " + Utf8(file) + "\n");
  return 0;
}

int Show(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  try {
    norvex::OdbcEngine engine = Engine(Driver());
    if (const std::string why = engine.Unavailable(); !why.empty()) return Fail(file, why);
    auto db = engine.Open(file, Env(norvex::kPasswordVariable, ""));
    const auto stations = db->Query(
        "SELECT station_code, station_name, start_date, link_station_code FROM station "
        "ORDER BY station_code, start_date",
        {});
    std::string out = Utf8(file) + "\n\n局: " + std::to_string(stations.size()) + "\n";
    for (const DbRow& r : stations) {
      out += "  " + Text(r[0]) + " " + Text(r[1]) + " " + Text(r[2]).substr(0, 10) + " " +
             Text(r[3]) + "\n";
    }
    const auto events = db->Query(
        "SELECT station_code, start_date, event_stime, event_etime, key_code, event_content, "
        "event_column, event_code FROM event "
        "ORDER BY station_code, start_date, event_stime, event_code",
        {});
    out += "\n番組: " + std::to_string(events.size()) + "\n";
    std::string group;
    for (const DbRow& r : events) {
      const std::string head = Text(r[0]) + " " + Text(r[1]).substr(0, 10);
      if (head != group) {
        out += "\n" + head + "\n";
        group = head;
      }
      out += "  " + Text(r[2]) + " " + Text(r[3]) + " " + Text(r[4]) + " " + Text(r[5]) + " " +
             Text(r[6]) + " " + Text(r[7]) + "\n";
    }
    Say(out);
  } catch (const norvex::DatabaseError& e) {
    return Fail(file, "番組表の D/B を使えません" + Bracketed(e.what()));
  }
  return 0;
}

// Whether another program has the file open: it cannot be opened for this process alone. Empty
// when it can; otherwise what to say.
std::string HeldElsewhere(const fs::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return {};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return "他のプログラム (録画ソフトなど) が開いています";
  }
  return "単独では開けません" + Bracketed("Windows error " + std::to_string(error));
}

// Each guide table's rows and indexes, and whether the file is free; status 1 when a table is
// missing or the file cannot be used.
int Check(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return Fail(file, "ありません");
  // Before this tool's own connection holds it.
  const std::string held = HeldElsewhere(file);
  std::string out = Utf8(file) + "\n";
  bool whole = true;
  try {
    norvex::OdbcEngine engine = Engine(Driver());
    if (const std::string why = engine.Unavailable(); !why.empty()) return Fail(file, why);
    auto db = engine.OpenReadOnly(file, Env(norvex::kPasswordVariable, ""));
    for (const char* table : kGuideTables) {
      int64_t rows = 0;
      try {
        const auto count = db->Query(std::string("SELECT COUNT(*) FROM ") + table, {});
        rows = std::get<int64_t>(count.at(0).at(0));
      } catch (const norvex::DatabaseError& e) {
        out += std::string("表 ") + table + ": ありません" + Bracketed(e.what()) + "\n";
        whole = false;
        continue;
      }
      out += std::string("表 ") + table + ": " + std::to_string(rows) + " 行\n";
      const std::optional<std::vector<std::string>> indexes = norvex::OdbcIndexNames(*db, table);
      if (!indexes) {
        out += "  索引: ドライバが一覧を返しません\n";
      } else if (indexes->empty()) {
        out += "  索引: なし\n";
      } else {
        std::string names;
        for (const std::string& name : *indexes) names += (names.empty() ? "" : ", ") + name;
        out += "  索引: " + names + "\n";
      }
    }
  } catch (const norvex::DatabaseError& e) {
    Say(out);
    return Fail(file, "番組表の D/B を使えません" + Bracketed(e.what()));
  }
  out += held.empty() ? "他のプログラムは開いていません\n" : held + "\n";
  Say(out);
  return whole ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--version") {
    Say(std::string("norvex_guidedb_tool ") + NORVEX_VERSION + "\n");
    return 0;
  }
  if (argc != 3 || argv[2][0] == L'\0') return Usage();
  const std::wstring command = argv[1];
  if (command == L"create") return Create(argv[2]);
  if (command == L"show") return Show(argv[2]);
  if (command == L"check") return Check(argv[2]);
  return Usage();
}
