// norvex_guidedb_tool: makes an empty guide database as the recording application would, and
// prints what a guide database holds.
//   norvex_guidedb_tool create DIR        DIR/mAgicTV5.mdb with empty tables (never overwrites)
//   norvex_guidedb_tool show DIR          stations, then programmes grouped by station and date
//   norvex_guidedb_tool autores DIR [N]   adds N (default 3) sample automatic reservations
//   norvex_guidedb_tool xmltv DIR [+HHMM] the stored guide as XMLTV on standard output, as the
//                                         importer's xmltv= line writes it (default +0900)

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/names.h"
#include "base/settings.h"
#include "base/text.h"
#include "guidedb/guide_schema.h"
#include "guidedb/xmltv_export.h"
#include "platform/linux/sqlite/sqlite_database.h"
#include "sample_autores.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = norvex::kGuideDatabaseName;

// Returns 2, the exit status for a command line that cannot be used; Fail returns 1 for work that
// was tried and did not succeed.
int Usage() {
  std::fprintf(stderr,
               "usage: norvex_guidedb_tool create DIR         make DIR/%s with empty tables\n"
               "       norvex_guidedb_tool show DIR           print its stations and programmes\n"
               "       norvex_guidedb_tool autores DIR [N]    add N (default 3) sample rows to "
               "autores\n"
               "       norvex_guidedb_tool xmltv DIR [+HHMM]  print its guide as XMLTV\n"
               "       norvex_guidedb_tool --version          print the version\n",
               kFileName);
  return 2;
}

// The reason is printed with an explicit length because a string_view need not end in a null
// character. Callers may pass sqlite3_errmsg directly: the text is printed before the caller's
// Database closes the handle that owns it.
int Fail(const fs::path& file, std::string_view reason) {
  std::fprintf(stderr, "norvex_guidedb_tool: %s: %.*s\n", file.c_str(),
               static_cast<int>(reason.size()), reason.data());
  return 1;
}

// Decodes one UTF-8 character at text[i]; advances i. An ill-formed sequence counts as one
// character.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const norvex::Utf8Step step = norvex::DecodeUtf8(text, i, norvex::Utf8Replacement::kEachSequence);
  i += step.length;
  return step.well_formed ? step.code_point : U'\uFFFD';
}

// Terminal columns of a character: 2 for East Asian wide and full-width forms.
int CellWidth(char32_t cp) {
  // Control characters below U+0020 and the combining marks U+0300 to U+036F add no column, so a
  // letter followed by a combining accent counts as one.
  if (cp < 0x20 || (cp >= 0x300 && cp < 0x370)) return 0;
  const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
                    (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                    (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The text cut to at most width columns ("~" marks a cut) and padded with blanks to width.
std::string Fit(std::string_view text, int width) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    // The code point serves only to measure; what is copied is the original bytes from here to the
    // advanced i. An ill-formed sequence therefore counts as one column and is passed on
    // unchanged.
    const size_t from = i;
    char32_t cp = NextCodePoint(text, i);
    std::string_view piece = text.substr(from, i - from);
    // A tab or line break inside a stored text would break the table's row, so each becomes one
    // blank.
    if (cp == U'\t' || cp == U'\r' || cp == U'\n') {
      cp = U' ';
      piece = " ";
    }
    // With width 4, 番組表 is cut at its second character: 2 + 2 fills the width while text remains,
    // so the result is 番, the mark and one blank of padding. With width 6 the last character fills
    // the width exactly with nothing after it, and the text stays whole.
    const int w = CellWidth(cp);
    // Keep one column for the mark when more text follows.
    if (used + w > width || (used + w == width && i < text.size())) {
      out += "~";  // "…" is of ambiguous width in Japanese terminals
      ++used;
      break;
    }
    out += piece;
    used += w;
  }
  // Padding is still needed after a cut, since a dropped wide character can leave a column free
  // beside the mark.
  out.append(static_cast<size_t>(width > used ? width - used : 0), ' ');
  return out;
}

std::string Column(sqlite3_stmt* stmt, int c) {
  const unsigned char* text = sqlite3_column_text(stmt, c);
  // SQLite returns a null pointer for an SQL NULL, which is shown as a word to tell it from an
  // empty text.
  if (text == nullptr) return "(null)";
  // The byte count is asked for after the text, so it is the length of the UTF-8 form just
  // fetched, and a null character inside the value does not shorten it.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
}

// "YYYY-MM-DD HH:MM:SS" without its seconds.
std::string Minutes(std::string text) {
  // Only a text of exactly 19 characters is cut: "2024-01-05 19:30:00" becomes "2024-01-05 19:30",
  // while "(null)" or any other length passes through unchanged.
  if (text.size() == 19) text.resize(16);
  return text;
}

// Closes its SQLite handle when the scope ends, on early returns too. A null handle is fine, as
// sqlite3_close_v2 does nothing with it. SQLite usually hands out a handle even when opening
// fails, so that its message can be read, and that handle needs closing as well.
class Database {
 public:
  ~Database() { sqlite3_close_v2(db_); }
  sqlite3* db_ = nullptr;
};

int Create(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(dir, ec.message());
  // A check that itself fails also stops here, so creation goes on only when the file is known to
  // be absent.
  if (fs::exists(file, ec) || ec) {
    return Fail(file, "already exists; not overwritten (remove it first to start afresh)");
  }
  Database db;
  if (sqlite3_open_v2(file.c_str(), &db.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    return Fail(file, db.db_ != nullptr ? sqlite3_errmsg(db.db_) : "cannot open");
  }
  char* error = nullptr;
  if (sqlite3_exec(db.db_, norvex::guidedb::kGuideSchemaSql, nullptr, nullptr, &error) !=
      SQLITE_OK) {
    // The message belongs to SQLite and is copied before it is freed, since Fail prints it only
    // after the cleanup below.
    const std::string reason = error != nullptr ? error : "cannot create the tables";
    sqlite3_free(error);
    // The handle is closed before the half-made file is removed, and set to null so that the
    // destructor does not close it a second time. Removing the file lets a later create run start
    // again instead of finding it in the way.
    sqlite3_close_v2(db.db_);
    db.db_ = nullptr;
    fs::remove(file, ec);
    return Fail(file, reason);
  }
  std::printf("created %s\n", file.c_str());
  return 0;
}

int Show(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  Database db;
  if (sqlite3_open_v2(file.c_str(), &db.db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Fail(file, db.db_ != nullptr ? sqlite3_errmsg(db.db_) : "cannot open");
  }
  // Waits up to 3000 milliseconds for a lock held by another program before a read fails as busy.
  sqlite3_busy_timeout(db.db_, 3000);
  auto prepare = [&](const char* sql, sqlite3_stmt** stmt) {
    return sqlite3_prepare_v2(db.db_, sql, -1, stmt, nullptr) == SQLITE_OK;
  };

  sqlite3_stmt* stations = nullptr;
  if (!prepare("SELECT station_code, station_name, start_date, link_station_code FROM station "
               "ORDER BY station_code, start_date",
               &stations)) {
    return Fail(file, sqlite3_errmsg(db.db_));
  }
  std::vector<std::vector<std::string>> station_rows;
  int rc;
  while ((rc = sqlite3_step(stations)) == SQLITE_ROW) {
    // The link station is the last column and is printed without Fit, so it may have any length.
    station_rows.push_back({Column(stations, 0), Column(stations, 1),
                            Column(stations, 2).substr(0, 10), Column(stations, 3)});
  }
  sqlite3_finalize(stations);
  // The loop also ends on an error; only SQLITE_DONE means that all rows were read.
  if (rc != SQLITE_DONE) return Fail(file, sqlite3_errmsg(db.db_));

  std::printf("%s\n\nstations: %zu\n", file.c_str(), station_rows.size());
  std::printf("  %s %s %s %s\n", Fit("code", 6).c_str(), Fit("name", 24).c_str(),
              Fit("date", 10).c_str(), "link");
  std::map<std::string, std::string> names;
  for (const auto& r : station_rows) {
    std::printf("  %s %s %s %s\n", Fit(r[0], 6).c_str(), Fit(r[1], 24).c_str(),
                Fit(r[2], 10).c_str(), r[3].c_str());
    // A station has a row for each start date, and emplace keeps the first name it is given, so
    // with this sort order the heading below shows the name of the earliest date.
    names.emplace(r[0], r[1]);
  }

  sqlite3_stmt* events = nullptr;
  if (!prepare("SELECT station_code, start_date, event_stime, event_etime, key_code, "
               "event_content, event_column, event_code FROM event "
               "ORDER BY station_code, start_date, event_stime, event_code",
               &events)) {
    return Fail(file, sqlite3_errmsg(db.db_));
  }
  struct Group {
    std::string station;
    std::string date;
    std::vector<std::string> lines;
  };
  std::vector<Group> groups;
  size_t total = 0;
  while ((rc = sqlite3_step(events)) == SQLITE_ROW) {
    const std::string station = Column(events, 0);
    std::string date = Column(events, 1);
    if (date.size() >= 10) date.resize(10);
    // Comparing with the last group is enough because the query sorts by station and then date,
    // which keeps the rows of one group together. A change to that ORDER BY could split a group
    // into several.
    if (groups.empty() || groups.back().station != station || groups.back().date != date) {
      groups.push_back({station, date, {}});
    }
    const std::string line = "  " + Fit(Minutes(Column(events, 2)), 16) + " " +
                             Fit(Minutes(Column(events, 3)), 16) + " " + Fit(Column(events, 4), 5) +
                             " " + Fit(Column(events, 5), 40) + " " + Fit(Column(events, 6), 30) +
                             " " + Column(events, 7);
    groups.back().lines.push_back(line);
    ++total;
  }
  sqlite3_finalize(events);
  // Programmes are gathered first and printed after this check, so a failed read prints the
  // station list but no partial programme list.
  if (rc != SQLITE_DONE) return Fail(file, sqlite3_errmsg(db.db_));

  std::printf("\nprogrammes: %zu\n", total);
  for (const Group& g : groups) {
    // A programme may name a station that the station table lacks; its group is then printed with
    // an empty name.
    auto name = names.find(g.station);
    std::printf("\n%s %s  %s  (%zu)\n", g.station.c_str(),
                name != names.end() ? name->second.c_str() : "", g.date.c_str(), g.lines.size());
    std::printf("  %s %s %s %s %s %s\n", Fit("start", 16).c_str(), Fit("end", 16).c_str(),
                Fit("genre", 5).c_str(), Fit("title", 40).c_str(), Fit("summary", 30).c_str(),
                "event code");
    for (const std::string& line : g.lines) std::printf("%s\n", line.c_str());
  }
  return 0;
}

// The same document as the importer's export, with the stations of the station table.
int Xmltv(const fs::path& dir, const std::string& time_zone) {
  const fs::path file = dir / kFileName;
  std::vector<std::u16string> log_lines;
  std::string document;
  try {
    // The engine is declared before the connection and so outlives it. The document is built
    // completely before anything is written, so a database error leaves standard output empty.
    norvex::SqliteEngine engine;
    auto db = engine.Open(file, "");
    document = norvex::XmltvDocument(*db, norvex::StoredChannels(*db), time_zone, log_lines);
  } catch (const norvex::DatabaseError& e) {
    // Its text names the file already.
    std::fprintf(stderr, "norvex_guidedb_tool: %s\n", e.what());
    return 1;
  }
  // Log lines go to standard error, which keeps the XML on standard output intact when it is
  // redirected to a file.
  for (const std::u16string& line : log_lines) {
    std::fprintf(stderr, "norvex_guidedb_tool: %s\n", norvex::TextToUtf8(line).c_str());
  }
  // Output is buffered, so a full disk may show only at the flush; both results are checked before
  // success is reported.
  if (std::fwrite(document.data(), 1, document.size(), stdout) != document.size() ||
      std::fflush(stdout) != 0) {
    return Fail("standard output", "cannot be written");
  }
  return 0;
}

}  // namespace

// Adds the rows in one transaction. If a statement fails, COMMIT is not reached and closing the
// connection rolls back the rows already added.
int AddSampleAutores(const fs::path& dir, int count) {
  const fs::path file = dir / kFileName;
  Database db;
  // Never creates the file: the rows go into a guide database that exists.
  if (sqlite3_open_v2(file.c_str(), &db.db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return Fail(file, db.db_ != nullptr ? sqlite3_errmsg(db.db_) : "cannot open");
  }
  sqlite3_busy_timeout(db.db_, 3000);
  const std::string sql = "BEGIN;\n" + norvex::guidedb::SampleAutoresSql(count) + "COMMIT;";
  char* error = nullptr;
  if (sqlite3_exec(db.db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string reason = error != nullptr ? error : "cannot add the rows";
    sqlite3_free(error);
    return Fail(file, reason);
  }
  std::printf("added %d rows to autores in %s\n", count, file.c_str());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("norvex_guidedb_tool %s\n", NORVEX_VERSION);
    return 0;
  }
  // An empty DIR is refused because the file name joined to it would mean the current folder.
  if (argc < 3 || argv[2][0] == '\0') return Usage();
  const std::string_view command = argv[1];
  if (command == "autores" && argc <= 4) {
    int count = 3;
    if (argc == 4) {
      char* end = nullptr;
      const long n = std::strtol(argv[3], &end, 10);
      // Refuses text without digits, trailing characters such as "3x", and numbers outside 0 to
      // 1000000. A number too large for long is clamped by strtol to its limit and fails the same
      // range check, so the cast to int loses nothing.
      if (end == argv[3] || *end != '\0' || n < 0 || n > 1000000) return Usage();
      count = static_cast<int>(n);
    }
    return AddSampleAutores(argv[2], count);
  }
  if (command == "xmltv" && argc <= 4) {
    const std::string time_zone = argc == 4 ? argv[3] : norvex::kDefaultTimeZone;
    // The offset is checked before the database is opened, so a mistyped one gets the usage text
    // and status 2.
    if (!norvex::IsTimeZoneOffset(norvex::Utf8ToText(time_zone))) return Usage();
    return Xmltv(argv[2], time_zone);
  }
  // The two commands with an optional fourth argument have returned by now; those left take
  // exactly a command and a folder.
  if (argc != 3) return Usage();
  if (command == "create") return Create(argv[2]);
  if (command == "show") return Show(argv[2]);
  return Usage();
}
