#include "shell/backups.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "shell/window_screen.h"

namespace norvex {

namespace {

namespace fs = std::filesystem;

fs::path Backup(const std::u16string& directory, int generation) {
  fs::path backup = GuideDatabasePath(directory);
  backup += ".norvex0";
  backup += static_cast<char>('0' + generation);
  return backup;
}

}  // namespace

void RotateBackups(const std::u16string& database_directory, Window& window, DatabaseEngine& engine,
                   const std::string& password) {
  Log(window, u"MDBバックアップ (mAgicTV5.mdb.norvex01-05)");
  std::error_code ec;
  // The new copy is made first, under a temporary name, and the older copies move up only once
  // it exists: a backup that fails (the database missing, locked by the recorder) must not cost
  // a generation. Through the engine, not as a file copy: beside a crashed writer's journal the
  // file alone is not a consistent database.
  const fs::path database = GuideDatabasePath(database_directory);
  const fs::path newest = Backup(database_directory, 1);
  fs::path partial = newest;
  partial += ".tmp";
  fs::path journal = partial;
  journal += "-journal";
  fs::remove(partial, ec);
  try {
    engine.Backup(database, partial, password);
  } catch (const std::exception& failure) {
    fs::remove(partial, ec);
    fs::remove(journal, ec);
    // Without a database there is nothing to keep; the import names that itself.
    if (fs::exists(database, ec)) {
      Log(window, u"MDBバックアップができないので、今までのバックアップをそのまま残します: " +
                      Utf8ToText(failure.what()));
    }
    return;
  }
  fs::remove(journal, ec);

  fs::remove(Backup(database_directory, 5), ec);
  for (int generation = 4; generation >= 1; --generation) {
    const fs::path from = Backup(database_directory, generation);
    const fs::path to = Backup(database_directory, generation + 1);
    // A name still taken (its removal or move failed) keeps its copy: rename would replace it.
    if (fs::exists(to, ec) || ec) continue;
    fs::rename(from, to, ec);
  }
  fs::rename(partial, newest, ec);
  if (ec) fs::remove(partial, ec);
}

}  // namespace norvex
