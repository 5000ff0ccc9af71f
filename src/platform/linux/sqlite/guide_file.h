#pragma once
// A new, empty guide database as the recording application lays it out, for a front end that
// keeps a guide of its own (the XMLTV grabber).

#include <filesystem>

namespace norvex {

// Creates file with the tables station, event and autores. Refuses a file that exists; throws
// DatabaseError when it cannot be made, and leaves no half-made file behind.
void CreateGuideDatabaseFile(const std::filesystem::path& file);

// CreateGuideDatabaseFile for the XMLTV grabber's own guide, whose programmes are keyed by
// station and start rather than by the recorder's event code.
void CreateGrabberGuideFile(const std::filesystem::path& file);

}  // namespace norvex
