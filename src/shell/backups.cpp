#include "shell/backups.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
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

// The new copy's name while it is made: the run's own, as runs in other working folders may
// back up the same database at the same moment.
fs::path PartialName(const fs::path& newest) {
  std::random_device random;
  char tag[24];
  std::snprintf(tag, sizeof tag, ".%08x%08x.tmp", random(), random());
  fs::path partial = newest;
  partial += tag;
  return partial;
}

void LogStepFailure(Window& window, std::u16string_view what, const std::error_code& ec) {
  Log(window, u"MDBバックアップ: " + std::u16string(what) + u": " + Utf8ToText(ec.message()));
}

void LogRemoveFailure(Window& window, const fs::path& file, const std::error_code& ec) {
  LogStepFailure(window, PathToText(file) + u" を削除できません", ec);
}

// The oldest copy goes and every other moves up one name. True when the newest name was found
// free or freed; a copy that another run puts there afterwards is that run's.
bool MoveGenerationsUp(const std::u16string& database_directory, Window& window) {
  std::error_code ec;
  const fs::path oldest = Backup(database_directory, 5);
  if (!fs::remove(oldest, ec) && ec) LogRemoveFailure(window, oldest, ec);
  bool newest_free = false;
  for (int generation = 4; generation >= 1; --generation) {
    const fs::path from = Backup(database_directory, generation);
    const fs::path to = Backup(database_directory, generation + 1);
    newest_free = true;
    if (!fs::exists(from, ec)) continue;
    newest_free = false;
    // A name still taken (its removal or move failed) keeps its copy: rename would replace it.
    if (fs::exists(to, ec) || ec) continue;
    fs::rename(from, to, ec);
    // Gone meanwhile: another run's rotation moved it.
    newest_free = !ec || ec == std::errc::no_such_file_or_directory;
    if (!newest_free) {
      LogStepFailure(window, PathToText(from) + u" を " + PathToText(to) + u" に移せません", ec);
    }
  }
  return newest_free;
}

}  // namespace

fs::path BackupCopyPath(const std::u16string& database_directory, int generation) {
  return Backup(database_directory, generation);
}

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
  const fs::path partial = PartialName(newest);
  fs::path journal = partial;
  journal += "-journal";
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

  // Another run on the same database may put its own newest copy in place meanwhile: the new
  // copy takes the free name by a link, which fails where the name is taken (rename would replace
  // the other run's copy), and the copies move up again before the next try. A name that moving
  // up cannot free is renamed over, as the newest copy matters more than the one it replaces.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!MoveGenerationsUp(database_directory, window)) break;
    fs::create_hard_link(partial, newest, ec);
    if (!ec) {
      if (!fs::remove(partial, ec) && ec) LogRemoveFailure(window, partial, ec);
      return;
    }
    // A file system without links.
    if (ec != std::errc::file_exists) break;
  }
  fs::rename(partial, newest, ec);
  if (ec) {
    LogStepFailure(window, PathToText(partial) + u" を " + PathToText(newest) + u" に移せません",
                   ec);
    if (!fs::remove(partial, ec) && ec) LogRemoveFailure(window, partial, ec);
  }
}

}  // namespace norvex
