#pragma once
// The tables of an empty mAgicTV5.mdb as the recording application lays them out. The importer
// writes only some columns of station and event; the others keep their defaults.

#include <string>
#include <string_view>

namespace norvex::guidedb {

inline constexpr char kGuideSchemaSql[] = R"sql(
CREATE TABLE station (
  station_code TEXT NOT NULL,
  station_name TEXT,
  start_date DATETIME NOT NULL,
  link_station_code TEXT,
  channel_number INTEGER NOT NULL DEFAULT 0,
  visible INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX station_by_code_date ON station (station_code, start_date);
CREATE INDEX station_by_date ON station (start_date);

CREATE TABLE event (
  station_code TEXT NOT NULL,
  event_code TEXT NOT NULL UNIQUE,
  event_code2 TEXT,
  start_date DATETIME NOT NULL,
  event_stime DATETIME,
  event_etime DATETIME,
  event_content TEXT,
  event_column TEXT,
  key_code TEXT,
  reserve_flag INTEGER NOT NULL DEFAULT 0,
  remark TEXT NOT NULL DEFAULT ''
);
CREATE INDEX event_by_station_date ON event (station_code, start_date);
CREATE INDEX event_by_date ON event (start_date);

CREATE TABLE autores (
  keyword1 TEXT,
  keyword2 TEXT,
  keyword3 TEXT,
  key_code TEXT,
  station_code TEXT,
  date_start DATETIME,
  date_end DATETIME,
  time_start DATETIME,
  time_end DATETIME,
  Day INTEGER,
  screen_nature INTEGER,
  priority INTEGER,
  protect INTEGER
);
)sql";

// The XMLTV grabber's own guide: the same tables, but a programme is keyed by its station and
// start. The recorder's event code counts the start in two-minute steps, so programmes that
// start within one step share it, and XMLTV needs every one of them.
inline std::string GrabberGuideSchemaSql() {
  constexpr std::string_view kCodeKey = "event_code TEXT NOT NULL UNIQUE,";
  std::string sql = kGuideSchemaSql;
  sql.replace(sql.find(kCodeKey), kCodeKey.size(), "event_code TEXT NOT NULL,");
  return sql + "CREATE UNIQUE INDEX event_by_station_start ON event (station_code, event_stime);\n";
}

}  // namespace norvex::guidedb
