#pragma once
// The grabber's conversions: the platform's, except that the page's text is kept whole. Its
// XMLTV is UTF-8 and carries every character; only the recorder's database needs code page 932.

#include <string>
#include <string_view>

#include "platform/api/charset.h"

namespace norvex::grabber {

class WholeTextCharset : public Charset {
 public:
  // platform does the code page 932 conversions; it outlives this.
  explicit WholeTextCharset(const Charset& platform) : platform_(platform) {}

  std::string Utf8ToSJis(std::string_view utf8) const override {
    return platform_.Utf8ToSJis(utf8);
  }
  std::u16string SJisToText(std::string_view sjis) const override {
    return platform_.SJisToText(sjis);
  }
  std::string TextToSJis(std::u16string_view text) const override {
    return platform_.TextToSJis(text);
  }
  // Every character as it is, a surrogate pair for one beyond the BMP, none swapped for a code
  // page look-alike; an ill-formed or cut-off sequence becomes "?", as in the narrowing.
  std::u16string Utf8ToNarrowText(std::string_view utf8) const override;

 private:
  const Charset& platform_;
};

}  // namespace norvex::grabber
