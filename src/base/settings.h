#pragma once
// The record read from norvex.ini, shared by every subsystem. Besides the reader only the guide
// database set-up (the default directory, the password) writes it.

#include <cstdint>
#include <string>
#include <vector>

namespace norvex {

// The station code of a line that holds the place of a column which is not imported, so that
// the columns after it go to their own stations.
inline constexpr char16_t kLeftOutStationCode[] = u"----";

struct Station {
  std::u16string name;
  std::u16string code;  // at most four characters; read as a decimal number when stored
};

// A "chg " or "top " rule.
struct ReplaceRule {
  std::u16string search;
  std::u16string replacement;
};

// A "cmb " rule: first key looked for in the first row, second key in the row after it.
struct PairMergeRule {
  std::u16string first_key;
  std::u16string second_key;
};

// A "CMB" rule: both rows hold the key; the delimiter pair picks the part of the second title.
struct KeyMergeRule {
  char16_t type = u' ';
  std::u16string key;
  std::u16string delimiters;
};

inline constexpr char kDefaultSite[] = "https://tv.so-net.ne.jp";
// The guide site's time zone, as the offset of its times from UTC.
inline constexpr char kDefaultTimeZone[] = "+0900";
// Retries of a day's download after a transient failure, unless "retry=" says otherwise.
inline constexpr int kDefaultRetries = 3;
inline constexpr int kMaxRetries = 10;

struct Settings {
  std::vector<Station> stations;
  // Station lines that hold only their column's place because their code was given before; the
  // batch counts them as stations that got nothing.
  int station_lines_refused = 0;
  std::vector<ReplaceRule> chg_rules;
  std::vector<ReplaceRule> top_rules;
  std::vector<PairMergeRule> cmb_rules;
  std::vector<KeyMergeRule> CMB_rules;  // NOLINT: the settings kind is spelled "CMB"
  std::u16string kick;
  std::u16string kickw;
  std::u16string kicks;
  std::u16string kickl;
  std::u16string mdbment;
  int16_t titlx = 0;  // bit 1: summary appended to the title; bit 2: long titles wrapped
  int16_t etime_mode = 0;
  std::u16string etime_threshold;  // "hh:mm"
  std::u16string etime_extension;  // "hh:mm"
  std::u16string title_suffix;
  int16_t debug_level = 0;
  std::u16string database_directory;  // file names are appended directly: ends with "/"
  std::u16string numf;
  std::u16string numt;
  int16_t day_count = 7;
  // From the installation (NORVEX_DB_PASSWORD), never from the settings file; never logged.
  std::string database_password;
  // Scheme and host of the guide site, from "site=".
  std::string site = kDefaultSite;
  // From "xmltv=": where the stored guide is written as XMLTV after a batch; empty for nowhere.
  // A relative path is taken from the working folder.
  std::u16string xmltv_path;
  // From "tz=": the offset of the guide's times, "+HHMM" or "-HHMM".
  std::string time_zone = kDefaultTimeZone;
  // From "retry=": how often a day's page is asked again after a transient failure (0 to 10).
  int retries = kDefaultRetries;
};

// Debug level bit 4 shows List2, the entry rows of the station in hand.
inline bool ShowsEntryRows(const Settings& settings) { return (settings.debug_level & 4) != 0; }

}  // namespace norvex
