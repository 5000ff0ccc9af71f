#pragma once
// Text helpers shared by every subsystem. The system's text type is std::u16string.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace norvex {

// ASCII (7-bit) bytes to text, one byte per character.
std::u16string AsciiToText(std::string_view ascii);
// How much of an ill-formed UTF-8 sequence one replacement character stands for.
enum class Utf8Replacement {
  // Each byte on its own.
  kEachByte,
  // The lead byte with the continuation bytes that follow it, up to the length the lead byte
  // announces: a character cut off by the end of a fixed-length stretch is one replacement.
  kEachSequence,
};

// One character's worth of UTF-8.
struct Utf8Step {
  char32_t code_point = 0;  // set when well_formed
  size_t length = 1;        // the bytes it covers, at least one
  bool well_formed = false;
  // Ill-formed only because the bytes end: the bytes there are begin a well-formed character.
  bool cut_short = false;
};

// DecodeUtf8 of a character beyond ASCII.
Utf8Step DecodeUtf8Beyond(std::string_view utf8, size_t at, Utf8Replacement replacement);

// Decodes the character that begins at utf8[at] (at < utf8.size()). An ill-formed one covers
// as many bytes as replacement says.
inline Utf8Step DecodeUtf8(std::string_view utf8, size_t at, Utf8Replacement replacement) {
  // Inline for ASCII and for the well-formed two- and three-byte characters of Japanese text,
  // which make up nearly all of a page: every decoding loop calls this once a character.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data()) + at;
  const size_t left = utf8.size() - at;
  const char32_t b0 = p[0];
  if (b0 < 0x80) return Utf8Step{b0, 1, true, false};
  auto continues = [p](size_t k) { return (p[k] & 0xC0) == 0x80; };
  // E0 and ED bound their second byte (overlong forms, surrogates): the long way.
  if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && left >= 3 && continues(1) && continues(2)) {
    return Utf8Step{(b0 & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | char32_t{p[2] & 0x3Fu}, 3,
                    true, false};
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && continues(1)) {
    return Utf8Step{(b0 & 0x1F) << 6 | char32_t{p[1] & 0x3Fu}, 2, true, false};
  }
  return DecodeUtf8Beyond(utf8, at, replacement);
}

// The length of the run of ASCII bytes at the start of bytes, found eight bytes at a time.
size_t AsciiPrefix(std::string_view bytes);

// UTF-8 to text; each byte of an ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToText(std::string_view utf8);
// Utf8ToText appended to out. With kept_surrogates, the three bytes that stand for an unpaired
// surrogate (as a database column's UTF-8 keeps one) give that surrogate back.
void AppendUtf8AsText(std::string_view utf8, std::u16string& out, bool kept_surrogates = false);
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

// The text with each CR and each LF replaced by a blank, for a log line.
std::u16string LineBreaksToBlanks(std::u16string_view text);

inline bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The number that digits spells in ASCII decimal digits, at least one and nothing else (no sign,
// no blank); nullopt for any other text or a value above limit.
std::optional<int64_t> ReadDecimal(std::u16string_view digits,
                                   int64_t limit = std::numeric_limits<int64_t>::max());

}  // namespace norvex
