#include "parse/page_encoding.h"

#include <cstddef>

namespace norvex {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed character that begins at p (lead byte not ASCII), 0 when it is
// broken, or -1 when the page ends before the character could be complete.
int SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  for (int k = 1; k < length; ++k) {
    if (p + k >= end) return -1;
    const unsigned char b = p[k];
    if (k == 1 ? (b < low || b > high) : !IsContinuation(b)) return 0;
  }
  return length;
}

}  // namespace

Utf8Census CountUtf8(std::span<const unsigned char> page) {
  Utf8Census census;
  const unsigned char* p = page.data();
  const unsigned char* const end = p + page.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int length = SequenceLength(p, end);
    if (length < 0) break;
    ++census.sequences;
    if (length == 0) {
      // Each byte that fits no character counts, as a decoder puts one "?" for each.
      ++census.broken;
      ++p;
    } else {
      p += length;
    }
  }
  return census;
}

bool MostlyNotUtf8(const Utf8Census& census) { return census.broken * 100 > census.sequences; }

}  // namespace norvex
