#pragma once
// A new SQLite database file laid out by the statements its caller gives: the guide database of
// a front end that keeps a guide of its own (the XMLTV grabber), or a test's.

#include <filesystem>
#include <string>

namespace norvex {

// Creates file and runs schema_sql in it. Refuses a file that exists; throws DatabaseError when
// it cannot be made, and leaves no half-made file behind.
void CreateDatabaseFile(const std::filesystem::path& file, const std::string& schema_sql);

}  // namespace norvex
