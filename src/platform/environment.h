#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvex {

// Thrown by test environments where a real one would end the process.
struct ProcessEnded {
  int status = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> Variable(const std::string& name) const = 0;
  // The command line after the program name, arguments joined by one blank.
  virtual std::string CommandLine() const = 0;
  // The folder that holds the program's executable.
  virtual std::filesystem::path ProgramFolder() const = 0;
  // Ends the process at once with this exit status.
  [[noreturn]] virtual void EndProcess(int status) = 0;
};

}  // namespace norvex
