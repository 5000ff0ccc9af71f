#pragma once
// The browser-driven fetch: when the direct download of a chart page fails, a browser is started
// on the page and steered by window titles, fixed waits and keystrokes into saving it.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/app_state.h"
#include "base/screen_port.h"
#include "platform/api/charset.h"
#include "platform/api/desktop.h"

namespace norvex {

// The file the browser is told to save to, in the working folder, and the name Firefox gives
// it (it appends the extension it prefers).
inline constexpr char kBrowserSaveFile[] = "stp1.htm";
inline constexpr char kBrowserSaveFileAppended[] = "stp1.htm.html";

// The browser never showed the guide's title within 100 passes. Untrapped on purpose: the main
// window shows it, logs it and ends the program through its exit sequence with status 1.
class BrowserTimeout : public std::runtime_error {
 public:
  BrowserTimeout() : std::runtime_error("timeout act_ie") {}
};

// What the fetch reads and touches: the screen (log, status, page progress, the batch-running
// state, yields, the main window's place), the desktop, the converter for window titles, and of
// the state the settings (kick, kickw, kicks, kickl, debug level), the browser window and the
// own window handle.
struct BrowserContext {
  ScreenPort& screen;
  Desktop& desktop;
  const Charset& charset;
  AppState& state;
};

// Starts kick + " " + url (the address quoted, one argument), waits for the guide's page (answering
// login and security pages with kickl), waits, saves it with kicks, waits, closes the browser with
// Alt+F4, waits for its end and moves the saved page to target_path. Returns 0. A browser command
// that cannot be started throws DesktopError; a browser that never shows the page throws
// BrowserTimeout.
int FetchWithBrowser(const BrowserContext& ctx, const std::string& url,
                     const std::filesystem::path& target_path);

// Brings the process's window to the front and reads the title of the window in front until it
// holds the guide's name ("テレビ王国"), or a security page shows. Returns the 1000-character
// title buffer: the last title, a NUL, and the tail of any longer title read before in this call.
// Sets the browser window when the guide's name is seen at a first look. Ignores every failure
// of the desktop; throws BrowserTimeout at the 101st pass.
std::u16string WaitForBrowserWindow(const BrowserContext& ctx, int64_t process_id, int32_t wait_ms);

// While a batch runs, waits MM:SS in whole seconds (at least one), counting down in Text1
// ("IE待ち " and the seconds left) and the page progress; a cancel ends it at the next second.
void CountdownWait(const BrowserContext& ctx, std::u16string_view wait_text);

}  // namespace norvex
