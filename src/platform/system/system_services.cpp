/*
 * Answers clock, environment and shell requests with fixed results: an empty date-time, no
 * variable found, nothing opened. The constructor ignores its arguments, so the command line and
 * program folder keep their initial values.
 */
#include "platform/system/system_services.h"

#include <cstdlib>

// Placeholder until the system services land.
namespace norvex {
DateTime SystemClock::Now() const { return {}; }
SystemEnvironment::SystemEnvironment(int, char**) {}
std::optional<std::string> SystemEnvironment::Variable(const std::string&) const { return {}; }
std::string SystemEnvironment::CommandLine() const { return command_line_; }
std::filesystem::path SystemEnvironment::ProgramFolder() const { return program_folder_; }
// _Exit ends the process without running static destructors or atexit handlers.
void SystemEnvironment::EndProcess(int status) { std::_Exit(status); }
bool XdgShell::OpenFile(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}
bool XdgShell::OpenFolder(const std::filesystem::path&) { return false; }
}  // namespace norvex
