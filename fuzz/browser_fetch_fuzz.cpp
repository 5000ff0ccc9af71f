// The browser-driven fetch over the screenless desktop, with the browser command, the waits, the
// keystroke lists, the address and the browser's titles made from the input: the address
// reaches the browser as one argument, the fetch ends by its own rules, and a page it hands
// over is the page the browser saved.
//
// Input: byte 0 holds flags (bit 0: the process owns no window; bits 1-2: exit reads after the
// close; bit 3: Firefox's appended extension; bit 4: no batch running); the rest is cut at
// U+0001 into kick, kickw, kicks, kickl, the address and the browser's titles, one per second
// of waiting, all UTF-8.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/browser_fetch.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "platform/common/process/command_line.h"
#include "platform/linux/iconv/iconv_charset.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/recording_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace norvex;

// Thrown past the fetch's own failure traps: the script kept the fetch waiting on purpose.
struct OutOfScript {};

// The fake desktop with a bound on the calls a fetch may make: a login page that never goes,
// or a browser that never ends, keeps a fetch going by design.
class BoundedDesktop : public testing::FakeDesktop {
 public:
  std::optional<int> ExitCode(int64_t process_id) override {
    Spend();
    return FakeDesktop::ExitCode(process_id);
  }
  void Sleep(int milliseconds) override {
    Spend();
    FakeDesktop::Sleep(milliseconds);
  }
  intptr_t ForegroundWindow() override {
    Spend();
    return FakeDesktop::ForegroundWindow();
  }

 private:
  void Spend() {
    if (++calls_ > 40000) throw OutOfScript{};
  }
  int calls_ = 0;
};

// The working folder of every run, emptied between runs and removed at the end.
struct Scratch {
  Scratch() {
    std::string name = (fs::temp_directory_path() / "browser_fetch_fuzz.XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    dir = name;
    fs::current_path(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

std::string Text(const std::vector<std::string_view>& pieces, size_t i) {
  return i < pieces.size() ? std::string(pieces[i]) : std::string();
}

std::vector<std::string> Words(std::string_view line) { return SplitCommandLine(line); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const IconvCharset charset;
  if (size < 1) return 0;
  static const Scratch scratch;
  const fs::path& dir = scratch.dir;
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());

  const uint8_t flags = data[0];
  const auto pieces =
      fuzz::Pieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\x01');
  testing::RecordingScreen screen;
  screen.running = (flags & 0x10) == 0;
  BoundedDesktop desktop;
  desktop.browser_has_window = (flags & 1) == 0;
  desktop.reads_before_exit = flags >> 1 & 3;
  if ((flags & 8) != 0) desktop.saved_suffix = ".html";
  const fs::path save_file = dir / kBrowserSaveFile;
  const fs::path appended_file = dir / kBrowserSaveFileAppended;
  // Only the two names of the save; whatever else the keys type is refused.
  desktop.may_save = [&](const fs::path& file) {
    return file == save_file || file == appended_file;
  };
  desktop.titles.clear();
  for (size_t i = 5; i < pieces.size(); ++i) {
    desktop.titles.push_back({static_cast<int64_t>(i - 5) * 1000, Utf8ToText(pieces[i])});
  }
  AppState state;
  state.own_window = 9;
  Settings& s = state.settings;
  s.kick = Utf8ToText(Text(pieces, 0));
  s.kickw = Utf8ToText(Text(pieces, 1));
  s.kicks = Utf8ToText(Text(pieces, 2));
  s.kickl = Utf8ToText(Text(pieces, 3));
  // The address as the settings reader leaves it: text that came from code page 932.
  const std::string url = TextToUtf8(Utf8ToText(Text(pieces, 4)));
  const BrowserContext ctx{screen, desktop, charset, state};

  bool returned = false;
  try {
    if (FetchWithBrowser(ctx, url, "stp1.tmp") != 0) fuzz::Fail("the fetch returned other than 0");
    returned = true;
  } catch (const BrowserTimeout&) {
  } catch (const OutOfScript&) {
  }

  if (desktop.command_lines.size() != 1) fuzz::Fail("not one browser started");
  // The address is one argument after the command's own words, whatever it holds, when the
  // command does not leave a quote open.
  const std::string kick = TextToUtf8(s.kick);
  std::vector<std::string> wanted = Words(kick);
  const std::vector<std::string> closed = Words(kick + " \"\"");
  if (closed.size() == wanted.size() + 1 && closed.back().empty()) {
    wanted.push_back(url);
    if (Words(desktop.command_lines[0]) != wanted)
      fuzz::Fail("the address does not reach the browser as one argument", desktop.command_lines[0],
                 url);
  }
  if (returned && fs::exists("stp1.tmp")) {
    std::ifstream in("stp1.tmp", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (page != desktop.page) fuzz::Fail("the page handed over is not the one saved");
    if (desktop.saved_files.empty()) fuzz::Fail("a page handed over that was never saved");
  }
  if (returned && !desktop.saved_files.empty() && !fs::exists("stp1.tmp"))
    fuzz::Fail("a saved page not handed over");
  return 0;
}
