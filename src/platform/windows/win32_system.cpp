#include "platform/windows/win32_system.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <string>
#include <system_error>

#include "base/names.h"
#include "platform/common/process/process_exit.h"

namespace norvex {

namespace fs = std::filesystem;

std::string WideToUtf8(std::wstring_view wide) {
  // The system call fails on a source length of 0, so empty text is answered here.
  if (wide.empty()) return {};
  // This call only measures. Because the source length is given, n counts no terminating null; a
  // failure gives 0 and so an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

DateTime Win32Clock::Now() const {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return DateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

int64_t Win32Clock::UnixSeconds() const {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kSeconds1601To1970 = 11'644'473'600;
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kSeconds1601To1970;
}

Win32Environment::Win32Environment() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv != nullptr) {
    // argv[0] is the program itself, so the arguments start at 1. They are joined by single blanks
    // and without their quotes: "a b" c becomes a b c.
    for (int i = 1; i < argc; ++i) {
      if (i > 1) command_line_ += ' ';
      command_line_ += WideToUtf8(argv[i]);
    }
    LocalFree(argv);
  }
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) break;
    // A path that does not fit is cut off and n equals the buffer's size, so only a smaller n
    // means a whole path. Otherwise the buffer doubles, from 260 to 520 and on.
    if (n < exe.size()) {
      exe.resize(n);
      program_folder_ = fs::path(exe).parent_path();
      break;
    }
    exe.resize(exe.size() * 2);
  }
}

std::optional<std::string> Win32Environment::Variable(const std::string& name) const {
  // A value taken privately is no longer in the environment, so the private copy is looked up
  // first.
  if (const auto it = private_.find(name); it != private_.end()) return it->second;
  const std::wstring wide_name = Utf8ToWide(name);
  // A length of 0 can mean an unset variable or an empty one. Clearing the last error first lets
  // the code below tell them apart.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  // The measuring call counted the terminating null and this one does not: for abc n is 4, then 3,
  // and the resize drops the spare character.
  n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  value.resize(n);
  return WideToUtf8(value);
}

// Moves a variable out of the environment block, which child processes inherit by default, while
// Variable still returns it to this process. An unset name changes nothing.
void Win32Environment::TakePrivately(const std::string& name) {
  const std::optional<std::string> value = Variable(name);
  if (!value) return;
  private_[name] = *value;
  SetEnvironmentVariableW(Utf8ToWide(name).c_str(), nullptr);
}

namespace {

std::string ErrorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// The folder's lock: a named mutex of the volume and file index of the working folder, which
// lives as long as a process holds a handle to it.
HANDLE FolderMutex(bool& taken, DWORD& error) {
  taken = false;
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Asking for attributes
  // alone and sharing everything keeps this short open from hindering others.
  const HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(folder, &info);
  error = known ? 0 : GetLastError();
  CloseHandle(folder);
  if (!known) return nullptr;
  wchar_t id[64];
  // Built from the folder's identity, not its path, so two spellings of one path give the same
  // name. Volume 1a2b with index 0 and 35 (hexadecimal) gives
  // norvex4-folder-00001a2b-0000000000000035.
  std::swprintf(id, 64, L"norvex4-folder-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  // Global, so that a scheduled run in another session is kept out too.
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    const std::wstring name = std::wstring(space) + id;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // Read at once and on success too: an existing mutex also yields a valid handle, and only
    // ERROR_ALREADY_EXISTS tells it from a new one.
    error = GetLastError();
    if (mutex == nullptr) {
      if (error == ERROR_ACCESS_DENIED) continue;
      return nullptr;
    }
    if (error == ERROR_ALREADY_EXISTS) {
      // Keeping this handle would keep the other run's mutex alive after that run has ended.
      CloseHandle(mutex);
      taken = true;
      return nullptr;
    }
    return mutex;
  }
  return nullptr;
}

}  // namespace

FolderLock Win32Environment::LockWorkingFolder() {
  const std::wstring name = Utf8ToWide(kLockFileName);
  HANDLE lock = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD file_error = lock == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  // No sharing needs no write access: a lock file that may only be read still serves.
  if (file_error == ERROR_ACCESS_DENIED) {
    lock = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    file_error = lock == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }
  if (file_error == ERROR_SHARING_VIOLATION) return FolderLock::kTaken;
  // Where the file can be opened by nobody (a read-only folder without one), the folder's own
  // lock keeps runs apart; every run takes both.
  bool taken = false;
  DWORD folder_error = 0;
  const HANDLE mutex = FolderMutex(taken, folder_error);
  if (taken) {
    // The file was free but the folder's mutex was not, so the file is released before the lock is
    // reported as taken.
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    return FolderLock::kTaken;
  }
  // The handles that hold a lock stay open until the process ends.
  if (lock != INVALID_HANDLE_VALUE || mutex != nullptr) return FolderLock::kHeld;
  lock_failure_ =
      std::string(kLockFileName) + ": " + ErrorText(file_error) + ", .: " + ErrorText(folder_error);
  return FolderLock::kUnavailable;
}

void Win32Environment::EndProcess(int status) {
  FlushAndExit(Win32EndRequests().ExitStatus(status));
}

namespace {

bool Open(const fs::path& target, const wchar_t* directory) {
  const auto result = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, directory, SW_SHOWNORMAL));
  // Values above 32 mean the program was started.
  return result > 32;
}

std::atomic<int> pending_request{0};
std::atomic<void*> notify_window{nullptr};

// The system calls this on a thread of its own, so it touches only the atomics. Returning TRUE
// after Ctrl+C or Ctrl+Break keeps the default handler from ending the process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  EndRequest request = EndRequest::kCtrlC;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request = EndRequest::kCtrlC;
      break;
    case CTRL_CLOSE_EVENT:
      request = EndRequest::kConsoleClose;
      break;
    case CTRL_LOGOFF_EVENT:
      request = EndRequest::kLogoff;
      break;
    case CTRL_SHUTDOWN_EVENT:
      request = EndRequest::kShutdown;
      break;
    default:
      return FALSE;
  }
  Win32EndRequests::Raise(request);
  if (request != EndRequest::kCtrlC) {
    // Returning would end the process at once; the main thread ends it after its exit sequence.
    Sleep(10000);
  }
  return TRUE;
}

}  // namespace

bool Win32Shell::OpenFile(const fs::path& file, const fs::path& directory) {
  return Open(file, directory.empty() ? nullptr : directory.c_str());
}

bool Win32Shell::OpenFolder(const fs::path& folder) { return Open(folder, nullptr); }

void Win32EndRequests::Install() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

EndRequest Win32EndRequests::Request() { return static_cast<EndRequest>(pending_request.load()); }

void Win32EndRequests::Record(EndRequest request) {
  int none = 0;
  // The exchange succeeds only while the value is 0, which is kNone. A shutdown after a Ctrl+C is
  // therefore dropped, and the exit status stays 130.
  pending_request.compare_exchange_strong(none, static_cast<int>(request));
}

void Win32EndRequests::Raise(EndRequest request) {
  int none = 0;
  // Only the request that was stored posts the message; later ones do nothing. Without a window
  // the request just waits to be read through Request or Pending.
  if (pending_request.compare_exchange_strong(none, static_cast<int>(request))) {
    if (void* window = notify_window.load()) {
      PostMessageW(static_cast<HWND>(window), kEndRequestMessage, 0, 0);
    }
  }
}

void Win32EndRequests::SetNotifyWindow(void* window) { notify_window.store(window); }

int Win32EndRequests::ExitStatus(int status) const {
  switch (Request()) {
    case EndRequest::kNone:
      return status;
    case EndRequest::kCtrlC:
      return 128 + 2;
    case EndRequest::kConsoleClose:
    case EndRequest::kLogoff:
      return 128 + 1;
    case EndRequest::kShutdown:
      return 128 + 15;
  }
  return status;
}

const char16_t* Win32EndRequests::Name(EndRequest request) {
  switch (request) {
    case EndRequest::kNone:
      return u"";
    case EndRequest::kCtrlC:
      return u"Ctrl+C";
    case EndRequest::kConsoleClose:
      return u"コンソールを閉じる";
    case EndRequest::kLogoff:
      return u"ログオフ";
    case EndRequest::kShutdown:
      return u"シャットダウン";
  }
  return u"";
}

}  // namespace norvex
