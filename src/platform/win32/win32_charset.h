#pragma once
// Code page 932 through Windows' own tables (MultiByteToWideChar/WideCharToMultiByte), read
// once per process; each conversion is a table walk. The characters that glibc's CP932 also
// accepts for their look-alikes (U+301C for U+FF5E and the like) are mapped the same way, so
// that both builds write the same bytes for the same page.

#include "platform/charset.h"

namespace norvex {

class Win32Charset : public Charset {
 public:
  // Throws std::runtime_error when the system has no code page 932.
  Win32Charset();
  std::string Utf8ToSJis(std::string_view utf8) const override;
  std::u16string SJisToText(std::string_view sjis) const override;
  std::string TextToSJis(std::u16string_view text) const override;
  std::u16string Utf8ToNarrowText(std::string_view utf8) const override;
};

}  // namespace norvex
