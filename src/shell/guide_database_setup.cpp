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
  const std::u16string named = u"ガイドデータベース " + PathToText(ec ? file : shown);
  std::string reason = engine.Unavailable();
  const bool engine_missing = !reason.empty();
  if (!engine_missing) {
    try {
      auto db = engine.Open(file, settings.database_password);
      db->SetLockWaitNotice([&window] { Log(window, kLockWaitLine); });
      ReadGuideTables(*db);
    } catch (const std::exception& failure) {
      reason = failure.what();
    }
  }
  if (reason.empty()) return {};
  // The engine's words for a file that is not there would not say so; the recorder makes it.
  if (!engine_missing && !std::filesystem::exists(file, ec) && !ec) {
    return named + u" がありません (mdb= のフォルダに " + Utf8ToText(kGuideDatabaseName) +
           u" がありません)";
  }
  // The line names the file once, in its own words: the engine's lead and path go.
  if (reason.starts_with(kGuideDatabaseFailureLead)) {
    if (const size_t colon = reason.find(": ", kGuideDatabaseFailureLead.size());
        colon != std::string::npos) {
      reason.erase(0, colon + 2);
    }
  }
  return named + u" を使えません: " + LineBreaksToBlanks(Utf8ToText(reason));
}

}  // namespace norvex
