#pragma once
// Conversions between text, UTF-8 and code page 932 (Shift_JIS).

#include <string>
#include <string_view>

namespace norvex {

class Charset {
 public:
  virtual ~Charset() = default;
  // UTF-8 bytes to code page 932 bytes. A character the code page cannot represent, and every
  // invalid or cut-off UTF-8 sequence, becomes "?".
  virtual std::string Utf8ToSJis(std::string_view utf8) const = 0;
  // Code page 932 bytes to text; an invalid or cut-off byte sequence becomes "?".
  virtual std::u16string SJisToText(std::string_view sjis) const = 0;
  // Text to code page 932 bytes; a character the code page cannot represent becomes "?".
  virtual std::string TextToSJis(std::u16string_view text) const = 0;
  // UTF-8 bytes to the text that code page 932 can represent: SJisToText(Utf8ToSJis(utf8)),
  // which an implementation may do in one pass.
  virtual std::u16string Utf8ToNarrowText(std::string_view utf8) const {
    return SJisToText(Utf8ToSJis(utf8));
  }
};

}  // namespace norvex
