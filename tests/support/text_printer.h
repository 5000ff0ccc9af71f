#pragma once
// Failure messages show the system's text type as UTF-8 (u"番組"), not as code units
// (u"\x756A\x7D44"). gtest prints a value through UniversalPrinter<T>; a PrintTo overload for
// a std type cannot take its place, since gtest declares one of its own for std::u16string and
// the two would be ambiguous. Every file of a test program must see this header, or one that
// printed the type would carry gtest's printer instead: CMakeLists.txt includes it in each.

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

#include "base/text.h"

namespace norvex::testing {

// u"…" with the text in UTF-8; quotes, backslashes, control characters and unpaired
// surrogates as escapes, so that what cannot be seen still shows.
inline void PrintText(std::u16string_view text, std::ostream* os) {
  constexpr char kHex[] = "0123456789ABCDEF";
  auto surrogate = [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; };
  auto pair_at = [&](size_t i) {
    return i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
           text[i + 1] <= 0xDFFF;
  };
  std::u16string run;
  auto flush = [&] {
    *os << TextToUtf8(run);
    run.clear();
  };
  *os << "u\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (pair_at(i)) {
      run += c;
      run += text[++i];
    } else if (c == u'"' || c == u'\\') {
      flush();
      *os << '\\' << static_cast<char>(c);
    } else if (c == u'\r' || c == u'\n' || c == u'\t') {
      flush();
      *os << (c == u'\r' ? "\\r" : c == u'\n' ? "\\n" : "\\t");
    } else if (c < 0x20 || c == 0x7F || surrogate(c)) {
      flush();
      *os << "\\x";
      for (int shift = c > 0xFF ? 12 : 4; shift >= 0; shift -= 4) *os << kHex[(c >> shift) & 0xF];
      // A hex digit right after the escape would read as part of it: the literal is split.
      const char16_t next = i + 1 < text.size() ? text[i + 1] : u'\0';
      if (next < 0x80 && std::isxdigit(static_cast<unsigned char>(next))) *os << "\"u\"";
    } else {
      run += c;
    }
  }
  flush();
  *os << '"';
}

}  // namespace norvex::testing

namespace testing::internal {

template <>
class UniversalPrinter<std::u16string> {
 public:
  static void Print(const std::u16string& text, std::ostream* os) {
    norvex::testing::PrintText(text, os);
  }
};

template <>
class UniversalPrinter<std::u16string_view> {
 public:
  static void Print(std::u16string_view text, std::ostream* os) {
    norvex::testing::PrintText(text, os);
  }
};

}  // namespace testing::internal
