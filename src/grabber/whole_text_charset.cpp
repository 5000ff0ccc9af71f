/*
 * Decodes UTF-8 to UTF-16 in one pass, without calling the wrapped platform charset.
 */
#include "grabber/whole_text_charset.h"

#include "base/text.h"

namespace norvex::grabber {

std::u16string WholeTextCharset::Utf8ToNarrowText(std::string_view utf8) const {
  std::u16string text;
  // UTF-16 takes no more units than UTF-8 takes bytes, so this room suffices.
  text.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Step step = DecodeUtf8(utf8, i, Utf8Replacement::kEachSequence);
    i += step.length;
    if (!step.well_formed) {
      text.push_back(u'?');
    } else if (step.code_point >= 0x10000) {
      // U+1F600 leaves 0xF600: its upper ten bits give 0xD83D, its lower ten 0xDE00.
      const char32_t beyond = step.code_point - 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (beyond >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (beyond & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(step.code_point));
    }
  }
  return text;
}

}  // namespace norvex::grabber
