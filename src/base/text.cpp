/*
 * Converts between the program's UTF-16 text and the forms bytes arrive in or leave as: ASCII,
 * UTF-8, decimal and hexadecimal. Reading UTF-8 goes through a one-character decoder that reports
 * a code point and the bytes it covers, so a loop advances by that length even over ill-formed
 * input. Writing runs the other way, joining surrogate pairs into code points before encoding
 * them. The functions keep no state between calls, and bad input shows up in the result: a
 * replacement character or an empty optional.
 */
#include "base/text.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvex {

std::u16string AsciiToText(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

size_t AsciiPrefix(std::string_view bytes) {
  size_t i = 0;
#if defined(__SSE2__)
  // The mask holds the top bit of each of the 16 bytes, lowest bit for the first byte, so its
  // trailing zeros count the ASCII bytes before the first other one.
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (high != 0) return i + static_cast<size_t>(__builtin_ctz(high));
  }
#endif
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    // Only tells that some byte of the eight is not ASCII; the byte loop below finds which, so
    // byte order does not matter.
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

Utf8Step DecodeUtf8Beyond(std::string_view s, size_t at, Utf8Replacement replacement) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(at);
  Utf8Step step;
  size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The second bytes that can still lead to a well-formed character: the others make an
  // overlong form, a surrogate or a value past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  }
  // Serves cut_short alone: C0, C1 and F5 upwards begin no well-formed character, however many
  // bytes follow.
  bool can_begin = b0 >= 0xC2 && b0 <= 0xF4;
  size_t k = 1;
  while (k < length && at + k < s.size() && (byte(at + k) & 0xC0) == 0x80) {
    const unsigned char b = byte(at + k);
    if (k == 1 && (b < low || b > high)) can_begin = false;
    // E3 81 82 starts with cp 3, becomes 0xC1 after 81 and 0x3042 after 82.
    cp = (cp << 6) | (b & 0x3F);
    ++k;
  }
  // A stray continuation byte, or a lead of F8 and above, leaves length at 0, which k (at least 1)
  // never equals, so it falls through as ill-formed.
  if (k == length && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
    step.code_point = cp;
    step.length = length;
    step.well_formed = true;
    return step;
  }
  // E3 81 at the very end is cut short; E0 80 there is not, since 80 lies below the A0 that E0
  // requires.
  step.cut_short = can_begin && k < length && at + k == s.size();
  step.length = replacement == Utf8Replacement::kEachSequence ? k : 1;
  return step;
}

std::u16string Utf8ToText(std::string_view s) {
  std::u16string out;
  AppendUtf8AsText(s, out);
  return out;
}

void AppendUtf8AsText(std::string_view s, std::u16string& out, bool kept_surrogates) {
  // Enough for the whole input: no byte yields more than one UTF-16 unit, as four bytes give two
  // and an ill-formed byte gives one.
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Must come before the decoder, which rejects surrogates. ED A0 80 gives 0xD000 | 0x800 | 0 =
    // 0xD800.
    if (kept_surrogates && lead == 0xED && i + 2 < s.size()) {
      const auto second = static_cast<unsigned char>(s[i + 1]);
      const auto third = static_cast<unsigned char>(s[i + 2]);
      if (second >= 0xA0 && second <= 0xBF && (third & 0xC0) == 0x80) {
        out.push_back(static_cast<char16_t>(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F)));
        i += 3;
        continue;
      }
    }
    const Utf8Step step = DecodeUtf8(s, i, Utf8Replacement::kEachByte);
    i += step.length;
    if (!step.well_formed) {
      out.push_back(u'\uFFFD');
    } else if (step.code_point >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      const char32_t cp = step.code_point - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(step.code_point));
    }
  }
}

// Does not check for surrogates: one would be encoded as three bytes, so TextToUtf8 replaces them
// beforehand.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string TextToUtf8(std::u16string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    char32_t cp = t[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
        t[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Decimal(int64_t value) { return AsciiToText(std::to_string(value)); }

std::u16string DecimalWithSeparators(int64_t value) {
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  const std::string digits =
      std::to_string(value < 0 ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  std::u16string out;
  if (value < 0) out.push_back(u'-');
  for (size_t i = 0; i < digits.size(); ++i) {
    // For 12345 the comma goes in at i = 2, where three digits remain.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(u',');
    out.push_back(static_cast<char16_t>(digits[i]));
  }
  return out;
}

std::u16string Hex32(int32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(value));
  return AsciiToText(buf);
}

std::u16string LineBreaksToBlanks(std::u16string_view text) {
  std::u16string line;
  line.reserve(text.size());
  for (char16_t c : text) line.push_back(c == u'\r' || c == u'\n' ? u' ' : c);
  return line;
}

std::optional<int64_t> ReadDecimal(std::u16string_view digits, int64_t limit) {
  if (digits.empty()) return std::nullopt;
  // Eighteen digits cannot overflow: the limit is compared once, at the end, which gives the
  // same answer as a check at every digit since the value read so far never falls.
  constexpr size_t kSafeDigits = 18;
  if (digits.size() <= kSafeDigits) {
    int64_t plain = 0;
    for (char16_t c : digits) {
      if (!IsAsciiDigit(c)) return std::nullopt;
      plain = plain * 10 + (c - u'0');
    }
    if (plain > limit) return std::nullopt;
    return plain;
  }
  int64_t value = 0;
  for (char16_t c : digits) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    const int digit = c - u'0';
    // Tested before multiplying, so value never overflows. The digit > limit test keeps the
    // subtraction from going negative: with limit 5 and digit 9, -4 / 10 truncates to 0 and would
    // let 9 through.
    if (digit > limit || value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::u16string AsciiUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

}  // namespace norvex
