/*
 * Checks that the file name is appended to the directory text exactly as given, so a directory
 * without a final slash runs into it.
 */
#include "guidedb/guide_database.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(GuideDatabasePath, DirectoryTextCarriesItsOwnSeparator) {
  Settings settings;
  settings.database_directory = u"/home/録画/";
  EXPECT_EQ(GuideDatabasePath(settings).string(), "/home/録画/mAgicTV5.mdb");
  settings.database_directory = u"/data/x";
  EXPECT_EQ(GuideDatabasePath(settings).string(), "/data/xmAgicTV5.mdb");
}

}  // namespace
}  // namespace norvex
