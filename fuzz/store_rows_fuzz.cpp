// Storing one station's day over SQLite with entry rows, rules and a station made from the
// input: the call never fails on a sound database, a day it does not write keeps every old row,
// and a day it writes holds exactly the rows it counts, each with the title and summary of its
// entry row.
//
// Input: byte 0 holds flags (bits 0-1: titlx; bit 2: the target date is not today's); the rest
// is cut at U+0001 into the station code, the station name and pieces: "r" + start, end,
// genre, title and summary cut at U+0002 is an entry row made of those fields, "R" + text a raw
// entry row, anything else a settings line (the rules). All UTF-8.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "entries/entry_list.h"
#include "entries/entry_row.h"
#include "fuzz_support.h"
#include "guidedb/guide_database.h"
#include "guidedb/guide_schema.h"
#include "guidedb/store_station.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "shell/settings_file.h"
#include "tests/support/recording_screen.h"
#include "tests/support/store_one_station.h"

namespace {

namespace fs = std::filesystem;
using namespace norvex;

// The database file of every run, emptied between runs; raw access for the checks.
class Database {
 public:
  Database() {
    // Memory is the fastest place for the runs' files; where /dev/shm is missing or cannot be
    // written (some containers), the temporary folder serves.
    for (const fs::path& base : {fs::path("/dev/shm"), fs::temp_directory_path()}) {
      std::string name = (base / "store_rows_fuzz.XXXXXX").string();
      if (mkdtemp(name.data()) != nullptr) {
        dir_ = name;
        break;
      }
    }
    if (dir_.empty()) {
      std::fprintf(stderr, "store_rows_fuzz: no folder for the database in /dev/shm or %s\n",
                   fs::temp_directory_path().c_str());
      std::abort();
    }
    if (sqlite3_open((dir_ / kGuideDatabaseName).c_str(), &db_) != SQLITE_OK) std::abort();
    Exec(guidedb::kGuideSchemaSql);
  }
  ~Database() {
    sqlite3_close_v2(db_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      fuzz::Fail("raw statement", sqlite3_errmsg(db_), sql);
    }
  }
  // Every row, every column as text ("<NULL>" for NULL), in a fixed order.
  std::vector<std::vector<std::string>> Rows(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fuzz::Fail("raw query");
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        const auto length = static_cast<size_t>(sqlite3_column_bytes(stmt, c));
        row.push_back(text == nullptr ? "<NULL>" : std::string(text, length));
      }
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  // The text as the table keeps it: SQLite's own conversion from UTF-16, which the engine's
  // store follows (a leading byte-order mark, for one, goes).
  std::string AsStored(std::u16string_view text) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT ?", -1, &stmt, nullptr) != SQLITE_OK)
      fuzz::Fail("raw query");
    sqlite3_bind_text16(stmt, 1, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                        SQLITE_TRANSIENT);
    std::string stored;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      stored.assign(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return stored;
  }
  std::vector<std::vector<std::string>> All() {
    auto rows = Rows("SELECT 'station', * FROM station ORDER BY 2, 3, 4");
    auto events = Rows("SELECT 'event', * FROM event ORDER BY 2, 3, 4, 5");
    rows.insert(rows.end(), events.begin(), events.end());
    return rows;
  }

 private:
  fs::path dir_;
  sqlite3* db_ = nullptr;
};

std::vector<std::string_view> Fields(std::string_view piece) { return fuzz::Pieces(piece, '\x02'); }

std::u16string Field(const std::vector<std::string_view>& fields, size_t i) {
  return i < fields.size() ? Utf8ToText(fields[i]) : std::u16string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const IconvCharset charset;
  static Database database;
  if (size < 1) return 0;
  database.Exec("DELETE FROM event; DELETE FROM station;");

  const uint8_t flags = data[0];
  const auto pieces =
      fuzz::Pieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\x01');
  const std::u16string code = pieces.size() > 0 ? Utf8ToText(pieces[0]) : u"0101";
  const std::u16string name = pieces.size() > 1 ? Utf8ToText(pieces[1]) : u"局";

  Settings settings;
  std::vector<std::u16string> settings_log;
  EntryList entries;
  BatchFields batch;
  batch.today = DateTime{2024, 5, 1};
  batch.purge_cutoff = DateTime{2024, 4, 29};
  batch.target_date = DateTime{2024, 5, (flags & 4) != 0 ? 2 : 1};
  const std::u16string target = FormatDate(batch.target_date);
  std::string settings_lines;
  for (size_t i = 2; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (piece.starts_with('r')) {
      const auto f = Fields(piece.substr(1));
      entries.Append(
          MakeEntryRow(target, Field(f, 0), Field(f, 1), Field(f, 2), Field(f, 3), Field(f, 4)));
    } else if (piece.starts_with('R')) {
      entries.Append(Utf8ToText(piece.substr(1)));
    } else {
      settings_lines += charset.Utf8ToSJis(piece);
      settings_lines += "\r\n";
    }
  }
  ParseSettings(settings_lines, charset, settings, settings_log);
  settings.database_directory = Utf8ToText(database.dir().string() + "/");
  settings.titlx = flags & 3;
  settings.title_suffix.clear();
  settings.mdbment.clear();

  testing::RecordingScreen screen;
  screen.running = true;
  SqliteEngine engine{100};
  int16_t counter = 0;
  StoreContext ctx{screen, engine, charset, settings, batch, counter};

  // The day as an earlier run left it: the station with one programme, and another station.
  {
    EntryList old;
    old.Append(MakeEntryRow(target, target + u" 05:00", target + u" 05:30", u"L1", u"前の番組",
                            u"前の概要"));
    for (const std::u16string& station : {code, std::u16string(u"0999")}) {
      EntryList copy = old;
      Settings plain;
      plain.database_directory = settings.database_directory;
      StoreContext seed{screen, engine, charset, plain, batch, counter};
      try {
        testing::StoreStation(seed, copy, station, u"前の局");
      } catch (const DatabaseError& e) {
        fuzz::Fail("the earlier run's day cannot be stored", e.what(), "");
      }
    }
  }
  const auto before = database.All();

  StoreResult result;
  try {
    result = testing::StoreStation(ctx, entries, code, name);
  } catch (const DatabaseError& e) {
    fuzz::Fail("storing fails on a sound database", e.what(), "");
  }
  if (result.rows_stored > result.rows || result.rows_stored < 0)
    fuzz::Fail("more rows stored than read");
  if (!result.written) {
    if (database.All() != before) fuzz::Fail("a day not written changed the database");
    return 0;
  }

  // Every stored programme of the station: its title as stored and its summary.
  const std::string code_utf8 = TextToUtf8(code);
  std::vector<std::vector<std::string>> stored;
  for (const auto& row :
       database.Rows("SELECT station_code, event_content, event_column FROM event")) {
    if (row[0] == code_utf8) stored.push_back({row[1], row[2]});
  }
  if (static_cast<int>(stored.size()) != result.rows_stored)
    fuzz::Fail("the station's rows are not the rows counted", std::to_string(stored.size()),
               std::to_string(result.rows_stored));
  // The entry rows as the store left them, post-processed: each stored row is one of them.
  std::vector<std::vector<std::string>> offered;
  for (const std::u16string& row : entries.rows()) {
    const EntryFields f = SplitEntryRow(row);
    std::u16string title(f.title);
    if ((settings.titlx & 1) != 0 && !f.summary.empty())
      title += u"\u3000" + std::u16string(f.summary);
    offered.push_back(
        {database.AsStored(title), f.summary.empty() ? "<NULL>" : database.AsStored(f.summary)});
  }
  std::sort(offered.begin(), offered.end());
  for (const auto& row : stored) {
    const auto at = std::lower_bound(offered.begin(), offered.end(), row);
    if (at == offered.end() || *at != row)
      fuzz::Fail("a stored row that no entry row holds", row[0] + " | " + row[1], "");
    offered.erase(at);
  }
  auto station_rows = database.Rows("SELECT station_code, station_name FROM station");
  const long stations = std::count_if(station_rows.begin(), station_rows.end(),
                                      [&](const auto& r) { return r[0] == code_utf8; });
  if (stations != 1) fuzz::Fail("the station's day is not one station row");
  const long others = std::count_if(station_rows.begin(), station_rows.end(),
                                    [&](const auto& r) { return r[0] == "0999"; });
  if (code != u"0999" && others != 1) fuzz::Fail("another station's day was touched");
  return 0;
}
