#pragma once
// Sample rows of autores, the recording application's automatic reservations, for trying the
// export: Japanese keywords, a keyword holding a comma, nulls, date-times and numbers.

#include <string>

namespace norvex::guidedb {

inline constexpr int kSampleAutoresVariants = 3;

// INSERT statements for count rows; the variants repeat, numbered from the fourth row on.
inline std::string SampleAutoresSql(int count) {
  // keyword1 and the rest of the row of each variant, in the table's column order.
  static constexpr const char* kKeyword[kSampleAutoresVariants] = {"ニュース", "映画",
                                                                   "ドラマ　再放送"};
  static constexpr const char* kRest[kSampleAutoresVariants] = {
      "'天気,交通', NULL, '01', '0101', '2024-05-01 00:00:00', '2024-12-31 00:00:00', "
      "'1899-12-30 19:00:00', '1899-12-30 19:30:00', 127, 0, 1, 0",
      "NULL, NULL, '02', '0102', '2024-05-03 00:00:00', NULL, '1899-12-30 21:00:00', "
      "'1899-12-30 23:15:00', 64, 1, 2, 1",
      "'', '最終回', '03', '0101', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
  };
  std::string sql;
  for (int i = 0; i < count; ++i) {
    std::string keyword = kKeyword[i % kSampleAutoresVariants];
    if (i >= kSampleAutoresVariants) keyword += " " + std::to_string(i + 1);
    sql +=
        "INSERT INTO autores (keyword1, keyword2, keyword3, key_code, station_code, date_start, "
        "date_end, time_start, time_end, Day, screen_nature, priority, protect) VALUES ('" +
        keyword + "', " + kRest[i % kSampleAutoresVariants] + ");\n";
  }
  return sql;
}

}  // namespace norvex::guidedb
