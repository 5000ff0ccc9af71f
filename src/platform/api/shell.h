#pragma once

#include <filesystem>

namespace norvex {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens a file with the program associated with its type; does not wait. Returns false when
  // the opener could not be started.
  virtual bool OpenFile(const std::filesystem::path& file,
                        const std::filesystem::path& directory) = 0;
  // Shows a folder in the file manager; does not wait.
  virtual bool OpenFolder(const std::filesystem::path& folder) = 0;
};

}  // namespace norvex
