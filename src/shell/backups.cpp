#include "shell/backups.h"

#include <filesystem>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "base/window_log.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

fs::path Backup(const std::u16string& directory, int generation) {
  return TextToPath(directory + AsciiToText(kGuideDatabaseName) + u".norvex0" +
                    static_cast<char16_t>(u'0' + generation));
}

}  // namespace

void SetUpGuideDatabase(Settings& settings, Window& window, const Environment& environment) {
  if (settings.database_directory.empty()) {
    std::string profile;
    for (const char* name : {"USERPROFILE", "HOME"}) {
      if (const auto value = environment.Variable(name); value && !value->empty()) {
        profile = *value;
        break;
      }
    }
    settings.database_directory = Utf8ToText(profile) + kDefaultDatabaseFolder;
  }
  Log(window, u"mdbdir=[" + settings.database_directory + u"]");
  RotateBackups(settings.database_directory, window);
  settings.database_password = environment.Variable(kPasswordVariable).value_or("");
}

void RotateBackups(const std::u16string& database_directory, Window& window) {
  Log(window, u"MDBバックアップ (mAgicTV5.mdb.norvex01-05)");
  std::error_code ec;
  fs::remove(Backup(database_directory, 5), ec);
  for (int generation = 4; generation >= 1; --generation) {
    const fs::path from = Backup(database_directory, generation);
    const fs::path to = Backup(database_directory, generation + 1);
    // A name still taken (its removal or move failed) keeps its copy: rename would replace it.
    if (fs::exists(to, ec) || ec) continue;
    fs::rename(from, to, ec);
  }
  // Copied under a temporary name first, so a failed copy never leaves a truncated newest copy.
  const fs::path database = TextToPath(database_directory + AsciiToText(kGuideDatabaseName));
  const fs::path newest = Backup(database_directory, 1);
  fs::path partial = newest;
  partial += ".tmp";
  if (fs::copy_file(database, partial, fs::copy_options::overwrite_existing, ec)) {
    fs::rename(partial, newest, ec);
  }
  if (ec) fs::remove(partial, ec);
}

}  // namespace norvex
