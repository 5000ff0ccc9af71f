/*
 * Prepares the settings for the guide database and then tests whether it can be used.
 * SetUpGuideDatabase fills in the directory and password, which the backup rotation and
 * GuideDatabaseProblem both rely on, so it has to run first. GuideDatabaseProblem turns the
 * engine's own complaint or a thrown exception into one line of text.
 */
#include "shell/guide_database_setup.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/names.h"
#include "base/path_text.h"
#include "base/text.h"
#include "guidedb/guide_connection.h"
#include "guidedb/guide_database.h"
#include "shell/backups.h"
#include "shell/window_screen.h"

namespace norvex {

void SetUpGuideDatabase(Settings& settings, Window& window, const Environment& environment,
                        DatabaseEngine& engine, bool rotate_backups) {
  if (settings.database_directory.empty()) {
    std::string profile;
    // The first variable that is set and not empty wins. With neither, profile stays empty and the
    // directory is the default folder alone, which starts at the root.
    for (const char* name : {"USERPROFILE", "HOME"}) {
      if (const auto value = environment.Variable(name); value && !value->empty()) {
        profile = *value;
        break;
      }
    }
    std::u16string folder = kDefaultDatabaseFolder;
    // Windows names folders with backslashes; the log shows the folder as the user knows it.
    if constexpr (std::filesystem::path::preferred_separator == '\\') {
      std::replace(folder.begin(), folder.end(), u'/', u'\\');
    }
    settings.database_directory = Utf8ToText(profile) + folder;
  }
  Log(window, u"mdbdir=[" + settings.database_directory + u"]");
  // Read before the rotation below, which passes it on to the engine. An unset variable gives an
  // empty password.
  settings.database_password = environment.Variable(kPasswordVariable).value_or("");
  if (rotate_backups) {
    RotateBackups(settings.database_directory, window, engine, settings.database_password);
  }
}

std::u16string GuideDatabaseProblem(const Settings& settings, DatabaseEngine& engine,
                                    Window& window) {
  const std::filesystem::path file = GuideDatabasePath(settings);
  std::error_code ec;
  const std::filesystem::path shown = std::filesystem::absolute(file, ec);
  std::string reason = engine.Unavailable();
  if (reason.empty()) {
    try {
      auto db = engine.Open(file, settings.database_password);
      // Set before the queries, so that a wait in either of them is logged.
      db->SetLockWaitNotice([&window] { Log(window, kLockWaitLine); });
      // Keyed reads that find nothing: they need the tables, not their rows.
      db->Query("SELECT station_code FROM station WHERE station_code = ?", {std::u16string()});
      db->Query("SELECT event_code FROM event WHERE event_code = ?", {std::u16string()});
    } catch (const std::exception& failure) {
      reason = failure.what();
    }
  }
  if (reason.empty()) return {};
  const std::u16string words = LineBreaksToBlanks(Utf8ToText(reason));
  // The engine's words mostly name the file themselves.
  if (reason.find(TextToUtf8(PathToText(file))) != std::string::npos) {
    return u"ガイドデータベースを使えません: " + words;
  }
  // When absolute() fails, shown is of no use and the path is named as configured.
  return u"ガイドデータベース " + PathToText(ec ? file : shown) + u" を使えません: " + words;
}

}  // namespace norvex
