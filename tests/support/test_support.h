#pragma once
// Shared test helpers: temporary folders, a recording environment and shell, a real HTTP server
// on 127.0.0.1, and text helpers.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/api/downloader.h"
#include "platform/api/environment.h"
#include "platform/api/shell.h"

namespace norvex::testing {

// A fresh folder under the system's temp folder, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Makes dir the working directory for the scope, restoring the previous one after.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir);
  ~WorkingDirectory();

 private:
  std::filesystem::path previous_;
};

// An environment whose EndProcess throws ProcessEnded instead of ending the test program.
class FakeEnvironment : public Environment {
 public:
  std::map<std::string, std::string> variables;
  std::string command_line;
  std::filesystem::path program_folder = "/opt/norvex4";
  std::vector<int> end_statuses;
  FolderLock folder_lock = FolderLock::kHeld;
  std::string folder_lock_failure;
  bool error_is_terminal = false;

  std::optional<std::string> Variable(const std::string& name) const override;
  std::string CommandLine() const override { return command_line; }
  std::filesystem::path ProgramFolder() const override { return program_folder; }
  FolderLock LockWorkingFolder() override { return folder_lock; }
  std::string FolderLockFailure() const override { return folder_lock_failure; }
  bool ErrorIsTerminal() const override { return error_is_terminal; }
  [[noreturn]] void EndProcess(int status) override;
};

class RecordingShell : public Shell {
 public:
  struct Call {
    std::string verb;  // "file" or "folder"
    std::filesystem::path path;
    std::filesystem::path directory;
  };
  std::vector<Call> calls;
  bool OpenFile(const std::filesystem::path& file, const std::filesystem::path& directory) override;
  bool OpenFolder(const std::filesystem::path& folder) override;
};

// Answers each download through a script and records the calls. By default it writes page to
// the file and succeeds, after delay (a download over the network blocks for a moment).
class ScriptedDownloader : public Downloader {
 public:
  struct Call {
    std::string url;
    std::filesystem::path file;
  };
  using Script = std::function<int32_t(const std::string& url, const std::filesystem::path& file)>;

  // Writes page to the file and reports success.
  ScriptedDownloader();
  // Fails every download with this status and writes nothing.
  explicit ScriptedDownloader(int32_t failure);
  ScriptedDownloader(const ScriptedDownloader&) = delete;
  ScriptedDownloader& operator=(const ScriptedDownloader&) = delete;

  int32_t Download(const std::string& url, const std::filesystem::path& file) override;
  // failure, which a script may set.
  DownloadFailure LastFailure() const override { return failure; }
  std::vector<std::string> Urls() const;

  std::vector<Call> calls;
  std::string page = "<html>page</html>";
  std::chrono::milliseconds delay{0};
  Script script;
  DownloadFailure failure;
};

// A real HTTP server on 127.0.0.1 with a free port, running on its own thread.
class HttpServer {
 public:
  struct Response {
    Response() = default;
    Response(int status_code, std::string content, std::string type = "text/html; charset=UTF-8")
        : status(status_code), body(std::move(content)), content_type(std::move(type)) {}
    int status = 200;
    std::string body;
    std::string content_type = "text/html; charset=UTF-8";
    // Sent besides the content type and length.
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Called with the request's path and query (as in the request line); nullopt answers 404.
  using Handler = std::function<std::optional<Response>(const std::string& target)>;
  enum class Fault {
    kNone,
    kStall,         // accepts, sends headers and part of the body, then waits stall_ms (or
                    // until the server goes)
    kCloseMidBody,  // announces the full length, sends half, closes the connection
    kEndless,       // sends the body again and again without a length, until the client leaves
    kTrickle,       // sends the body one byte every stall_ms, until it ends or the client leaves
  };

  // port 0 takes a free port.
  explicit HttpServer(Handler handler, int port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  void SetFault(Fault fault, int stall_ms = 0);
  // Responses that have begun their stall.
  int Stalls() const;
  // Request targets in arrival order.
  std::vector<std::string> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A stall longer than any limit of a downloader under test.
constexpr int kLongStallMs = 120000;

// A port on 127.0.0.1 on which nothing listens (bound and closed at once).
int UnusedPort();

// Long enough for anything these tests wait for, on a loaded machine.
constexpr int kHangGuardMs = 120000;

// Checks done every few milliseconds until it holds; false when timeout_ms ran out first. The
// limit guards against a hang only: no test depends on how long anything takes.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kHangGuardMs);

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace norvex::testing
