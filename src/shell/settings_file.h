#pragma once
// Reading norvex.ini.

#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "platform/api/charset.h"
#include "platform/api/window.h"

namespace norvex {

inline constexpr char kSettingsFileName[] = "norvex.ini";

// The ten day-range choices of Combo1, in order; the first character picks the days of a batch.
inline constexpr std::u16string_view kDayRangeChoices[] = {
    u"ALL",       u"0当日のみ", u"7日後あるか？", u"B今日明日", u"1明日のみ",
    u"2日後のみ", u"3日後のみ", u"4日後のみ",     u"5日後のみ", u"6日後のみ",
};

// Reads the settings file's bytes (code page 932, lines ended by CR LF) into settings; the lines
// to log (conversion table errors, ignored lines) are appended to log_lines in order. A file
// saved as UTF-8 is read as UTF-8, and one whose lines end at LF alone is read by those lines,
// each with a line that says so.
void ParseSettings(std::string_view file_bytes, const Charset& charset, Settings& settings,
                   std::vector<std::u16string>& log_lines);

// The settings file's text as ParseSettings reads it (from UTF-8 or code page 932), each line
// ended by CR LF.
std::u16string SettingsText(std::string_view file_bytes, const Charset& charset);

// Reads norvex.ini from the working directory, logs, and sets up mnu_deb, List2 and Combo1.
// A missing or unreadable file is logged and leaves the settings empty.
void LoadSettings(AppState& state, Window& window, const Charset& charset);

}  // namespace norvex
