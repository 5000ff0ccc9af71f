#include "shell/guide_database_setup.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/names.h"
#include "base/text.h"
#include "shell/backups.h"
#include "shell/window_screen.h"

namespace norvex {

void SetUpGuideDatabase(Settings& settings, Window& window, const Environment& environment,
                        DatabaseEngine& engine, bool rotate_backups) {
  if (settings.database_directory.empty()) {
    std::string profile;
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
  settings.database_password = environment.Variable(kPasswordVariable).value_or("");
  if (rotate_backups) {
    RotateBackups(settings.database_directory, window, engine, settings.database_password);
  }
}

}  // namespace norvex
