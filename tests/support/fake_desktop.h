#pragma once
// A desktop without a screen for the browser-fetch tests: one scripted browser whose window
// title changes with the time that has passed in Sleep (recorded, never slept), which takes the
// keys sent while it is in front, saves its page to the path typed after Ctrl+S when Enter
// comes, and closes on Alt+F4.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/api/desktop.h"
#include "tests/support/platform_charset.h"

namespace norvex::testing {

// Key actions written back in the notation, for readable expectations: "^s", "%{F4}", "{TAB}".
// Characters stand as they are (reserved ones are not braced).
std::string DescribeKeys(std::span<const KeyAction> keys);

class FakeDesktop : public Desktop {
 public:
  static constexpr int64_t kBrowserProcess = 4321;
  static constexpr intptr_t kBrowserWindow = 77;
  // The window in front while the browser is not.
  static constexpr intptr_t kOtherWindow = 5;

  struct TitleFrom {
    int64_t from_ms;  // elapsed sleep time from which the browser shows this title
    std::u16string title;
  };

  // The script.
  std::vector<TitleFrom> titles = {{0, u"番組表 2026/02/27 - テレビ王国 — Mozilla Firefox"}};
  std::u16string other_title = u"norvex4";
  // False: the started process owns no window (it handed the address to another browser).
  bool browser_has_window = true;
  // Start throws DesktopError naming the command and this reason.
  std::optional<std::string> start_failure;
  int64_t started_process = kBrowserProcess;
  std::string page = "<html>saved by the browser</html>";
  // Appended to the typed save name, as Firefox appends ".html".
  std::string saved_suffix;
  // ExitCode reads that still see the process after its window closed.
  int reads_before_exit = 2;
  // When set, a save writes only a file it allows (the others are refused and recorded).
  std::function<bool(const std::filesystem::path&)> may_save;
  // Runs after the browser has taken each SendKeys call (also when it was not in front).
  std::function<void(FakeDesktop&, std::span<const KeyAction>)> on_keys;

  // The record.
  std::vector<std::string> command_lines;
  std::vector<int> sleeps;
  int64_t elapsed_ms = 0;
  std::vector<std::vector<KeyAction>> sent;
  // Every call in order: "start", "activate", "front", "title", "keys ^s", "sleep 1000", "exit?".
  std::vector<std::string> calls;
  std::vector<std::filesystem::path> saved_files;
  std::vector<std::filesystem::path> refused_saves;
  intptr_t foreground = kOtherWindow;
  bool running = false;

  // The browser's title from now on.
  void ShowTitle(std::u16string title) { titles.push_back({elapsed_ms, std::move(title)}); }
  std::u16string CurrentTitle() const;
  int Count(const std::string& call) const;
  std::vector<std::string> SentTexts() const;

  // Desktop.
  int64_t Start(std::string_view command_line_utf8) override;
  std::optional<int> ExitCode(int64_t process_id) override;
  bool Activate(int64_t process_id) override;
  intptr_t ForegroundWindow() override;
  std::string WindowTitle(intptr_t window) override;
  void SendKeys(std::span<const KeyAction> keys) override;
  void Sleep(int milliseconds) override;

 private:
  PlatformCharset charset_;
  bool closed_ = false;
  int reads_after_close_ = 0;
  // Set while the save box is open: the name typed so far.
  std::optional<std::string> typing_;
};

}  // namespace norvex::testing
