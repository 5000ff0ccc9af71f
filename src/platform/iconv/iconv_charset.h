#pragma once
// Code page 932 through iconv's "CP932": the tables are read from iconv once per process, so
// each conversion is a table walk.

#include "platform/charset.h"

namespace norvex {

class IconvCharset : public Charset {
 public:
  // Throws std::runtime_error when iconv has no CP932 converter.
  IconvCharset();
  std::string Utf8ToSJis(std::string_view utf8) const override;
  std::u16string SJisToText(std::string_view sjis) const override;
  std::string TextToSJis(std::u16string_view text) const override;
  std::u16string Utf8ToNarrowText(std::string_view utf8) const override;
};

}  // namespace norvex
