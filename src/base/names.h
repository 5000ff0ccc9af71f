#pragma once
// Names the program shares with its installation, the recorder and the user.

namespace norvex {

// The program's name: the title of its message boxes.
inline constexpr char kProgramName[] = "norvex4";
// The environment variable that holds the guide database's password.
inline constexpr char kPasswordVariable[] = "NORVEX_DB_PASSWORD";
// The recorder's guide database, in the database directory.
inline constexpr char kGuideDatabaseName[] = "mAgicTV5.mdb";
// Held open in the working folder while the program runs, so that a second one stays away.
inline constexpr char kLockFileName[] = "norvex4.lock";

}  // namespace norvex
