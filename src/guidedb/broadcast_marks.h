#pragma once
// What a programme's title and summary say about its broadcast, in the terms XMLTV has for it:
// the marks that the guide puts around titles (【字】, [再], ...), the episode text and the
// summary's cast lines. Only what reads unambiguously is taken; everything else stays text.

#include <string>
#include <string_view>
#include <vector>

namespace norvex {

struct TitleMarks {
  // The title less the marks and the episode text that were taken from it.
  std::u16string title;
  bool subtitles = false;      // 【字】 captions the viewer turns on
  bool sign_language = false;  // 【手】 signed in vision
  bool bilingual = false;      // 【二】 one language on each channel
  bool repeat = false;         // 【再】
  bool premiere = false;       // 【初】
  bool last_episode = false;   // 【終】
  bool new_series = false;     // 【新】 the first episode of a new show
  std::u16string episode;      // as written (第5話, 第3回, #17, (3)); empty when none
};

// The marks of the runs at the title's start and end, and an episode text at its end (before
// the end's marks). A mark that XMLTV has no element for stays in the title where it stands, so
// does every mark between words; when nothing but white space would be left, nothing is taken.
TitleMarks ReadTitleMarks(std::u16string_view title);

// The episode text that a summary begins with (第5話, 第3回, #17, also between wave dashes),
// without the dashes; empty when it begins otherwise.
std::u16string SummaryEpisode(std::u16string_view summary);

// People of a summary's cast lines, each once per role, in the order they stand.
struct Credits {
  std::vector<std::u16string> actors;        // 出演, 声
  std::vector<std::u16string> presenters;    // 司会, 進行
  std::vector<std::u16string> commentators;  // 語り, ナレーション
  std::vector<std::u16string> guests;        // ゲスト
  bool empty() const {
    return actors.empty() && presenters.empty() && commentators.empty() && guests.empty();
  }
};

// The cast lines of a summary: a label (出演, ゲスト, 司会, 語り, 声, ...) at the start of a
// line or after a blank, a colon, and names separated by 、 or , up to the next blank or line
// break, optionally ending in ほか. A line whose every part is not a plain name gives nobody.
Credits CastOf(std::u16string_view summary);

}  // namespace norvex
