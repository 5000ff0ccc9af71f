#include "parse/page_encoding.h"

#include <cstddef>
#include <string_view>

#include "base/text.h"

namespace norvex {

Utf8Census CountUtf8(std::span<const unsigned char> page) {
  Utf8Census census;
  const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
  for (size_t i = 0; i < bytes.size();) {
    // Markup is mostly ASCII, which counts for nothing: skipped a block at a time.
    i += AsciiPrefix(bytes.substr(i));
    // Japanese text comes in runs of characters beyond ASCII: a run is read through before
    // the next skip, which would stop at once.
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
      if (i + 3 <= bytes.size() && p[0] >= 0xE1 && p[0] <= 0xEF && p[0] != 0xED &&
          (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        i += 3;
        ++census.sequences;
        continue;
      }
      // Each byte that fits no character counts on its own.
      const Utf8Step step = DecodeUtf8(bytes, i, Utf8Replacement::kEachByte);
      if (step.cut_short) return census;
      i += step.length;
      ++census.sequences;
      if (!step.well_formed) ++census.broken;
    }
  }
  return census;
}

// An empty or all-ASCII page gives 0 > 0, which is false with no division by zero; 1 broken in 100
// gives 100 > 100, also false.
bool MostlyNotUtf8(const Utf8Census& census) { return census.broken * 100 > census.sequences; }

}  // namespace norvex
