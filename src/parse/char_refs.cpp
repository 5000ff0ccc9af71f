#include "parse/char_refs.h"

#include <cstdint>

#include "base/text.h"
#include "parse/html_names.h"

namespace norvex {

namespace {

// Longer than the longest name of HTML, so that a stray '&' costs a bounded look ahead.
constexpr size_t kLongestName = 40;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Codes 0x80-0x9F of references, as Windows-1252 has them; 0 where it has none.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a reference's character becomes in the text. A TAB would end the entry row's title and a
// line break the log's line; in a page they are white space, which reads as a blank.
char32_t TextCharacter(uint32_t code) {
  if (code == 0 || code > kLastCodePoint || (code >= 0xD800 && code <= 0xDFFF)) {
    return kReplacement;
  }
  if (code >= 0x80 && code <= 0x9F) {
    const char16_t mapped = kWindows1252[code - 0x80];
    return mapped != 0 ? mapped : kReplacement;
  }
  if (code == '\t' || code == '\n' || code == '\f' || code == '\r') return U' ';
  if (code < 0x20 || code == 0x7F) return kReplacement;
  return code;
}

// The numeric reference at text[at] ("&#" seen): appends its character and returns the length
// of the reference, or 0 when none is there.
size_t ReadNumeric(std::string_view text, size_t at, std::string& out) {
  size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const size_t digits_start = i;
  uint32_t code = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexDigit(text[i]) : (IsAsciiDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) break;
    // Past the last code point the value stays there: it names no character however long.
    code = code > kLastCodePoint ? code : code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
  }
  if (i == digits_start || i >= text.size() || text[i] != ';') return 0;
  AppendUtf8(out, TextCharacter(code));
  return i + 1 - at;
}

// The named reference at text[at] ('&' seen), as ReadNumeric.
size_t ReadNamed(std::string_view text, size_t at, std::string& out) {
  size_t i = at + 1;
  while (i < text.size() && i - at <= kLongestName && IsAsciiLetterOrDigit(text[i])) ++i;
  if (i == at + 1 || i >= text.size() || text[i] != ';') return 0;
  const HtmlName* name = FindHtmlName(text.substr(at + 1, i - at - 1));
  if (name == nullptr) return 0;
  AppendUtf8(out, TextCharacter(name->first));
  if (name->second != 0) AppendUtf8(out, TextCharacter(name->second));
  return i + 1 - at;
}

}  // namespace

std::string DecodeCharacterReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at)) {
    out.append(text.substr(copied, at - copied));
    const bool numeric = at + 1 < text.size() && text[at + 1] == '#';
    const size_t length = numeric ? ReadNumeric(text, at, out) : ReadNamed(text, at, out);
    if (length == 0) {
      out.push_back('&');
      ++at;
    } else {
      at += length;
    }
    copied = at;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace norvex
