#pragma once
// SQL expressions for the other stations' earlier rows that the benches fill a database with:
// titles and summaries as long as a real guide's, so that the pages the program reads and copies
// hold as many rows as they would.

#include <string>

namespace norvex {

// A title of 20 to 40 characters for the row numbered by the SQL expression n.
inline std::string OlderTitleSql(const std::string& n) {
  return "substr('よその局の番組 ' || " + n +
         " || ' 特集 世界の街角から ふれあいの旅 再発見 季節の味めぐり 名作劇場', 1, 20 + (" + n +
         ") % 21)";
}

// A summary of 100 to 300 characters for the row numbered by n.
inline std::string OlderSummarySql(const std::string& n) {
  std::string text;
  while (text.size() < 300 * 3) {
    text +=
        "他局の番組の説明がここに入ります。出演者、見どころ、放送の内容を紹介する文が続きます。";
  }
  return "substr('" + text + "', 1, 100 + (" + n + ") * 37 % 201)";
}

}  // namespace norvex
