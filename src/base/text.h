#pragma once
// Text helpers shared by every subsystem. The system's text type is std::u16string.

#include <cstdint>
#include <string>
#include <string_view>

namespace norvex {

// ASCII (7-bit) bytes to text, one byte per character.
std::u16string AsciiToText(std::string_view ascii);
// UTF-8 to text; invalid sequences become U+FFFD.
std::u16string Utf8ToText(std::string_view utf8);
// Text to UTF-8; unpaired surrogates become U+FFFD.
std::string TextToUtf8(std::u16string_view text);
// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t code_point);

// Plain decimal, "-" for negative numbers.
std::u16string Decimal(int64_t value);
// Decimal with "," between groups of three digits: 12345 -> "12,345".
std::u16string DecimalWithSeparators(int64_t value);
// Upper-case hexadecimal of the 32-bit two's complement, no leading zeros: -1 -> "FFFFFFFF".
std::u16string Hex32(int32_t value);

// Upper-casing of ASCII letters only.
std::u16string AsciiUpper(std::u16string_view text);

}  // namespace norvex
