/*
 * Gives tests scoped folders, recording fakes of the platform interfaces, and small port, wait and
 * file helpers. The scoped types undo their change at destruction and ignore errors there, while
 * their constructors and the file helpers throw, so a broken set-up shows at once. The fakes keep
 * calls in public vectors that a test reads afterwards, and the downloader hands each call on to a
 * replaceable script.
 */
#include "tests/support/test_support.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace norvex::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("norvex4-test-" + std::to_string(rd()));
    std::error_code ec;
    // True only when this call made the folder, so a name already taken leads to another random
    // number, not to a shared folder.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// If the change of folder throws, no destructor runs and nothing needs undoing. Declare it after
// the TempDir it enters, so that the folder is left before it is removed.
WorkingDirectory::WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
  fs::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

std::optional<std::string> FakeEnvironment::Variable(const std::string& name) const {
  auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  return it->second;
}

void FakeEnvironment::EndProcess(int status) {
  // Recorded before the throw, so the status stays readable whoever catches ProcessEnded.
  end_statuses.push_back(status);
  throw ProcessEnded{status};
}

// The script reads delay and page through this at each call, so a test may change them after
// construction; a copied script would still point at the first object.
ScriptedDownloader::ScriptedDownloader()
    : script([this](const std::string&, const fs::path& file) {
        std::this_thread::sleep_for(delay);
        WriteFile(file, page);
        return 0;
      }) {}

ScriptedDownloader::ScriptedDownloader(int32_t failure)
    : script([failure](const std::string&, const fs::path&) { return failure; }) {}

int32_t ScriptedDownloader::Download(const std::string& url, const fs::path& file) {
  // Recorded first, so a download whose script fails or throws still counts.
  calls.push_back({url, file});
  return script(url, file);
}

std::vector<std::string> ScriptedDownloader::Urls() const {
  std::vector<std::string> urls;
  for (const Call& c : calls) urls.push_back(c.url);
  return urls;
}

bool RecordingShell::OpenFile(const fs::path& file, const fs::path& directory) {
  calls.push_back({"file", file, directory});
  return true;
}

bool RecordingShell::OpenFolder(const fs::path& folder) {
  calls.push_back({"folder", folder, {}});
  return true;
}

#if defined(_WIN32)
int UnusedPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then reads back which one, in network
  // byte order.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::closesocket(fd);
  return port;
}
#else
int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}
#endif

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    // One last check, for a condition that came true during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace norvex::testing
