#pragma once
// Reading norvex.ini.

#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "platform/charset.h"
#include "platform/window.h"

namespace norvex {

inline constexpr char kSettingsFileName[] = "norvex.ini";

// Reads the settings file's bytes (code page 932) into settings; the lines to log (conversion
// table errors, ignored lines) are appended to log_lines in order.
void ParseSettings(std::string_view file_bytes, const Charset& charset, Settings& settings,
                   std::vector<std::u16string>& log_lines);

// Reads norvex.ini from the working directory, logs, and sets up mnu_deb, List2 and Combo1.
void LoadSettings(AppState& state, Window& window, const Charset& charset);

}  // namespace norvex
