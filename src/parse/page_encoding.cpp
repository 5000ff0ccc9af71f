#include "parse/page_encoding.h"

#include <cstddef>
#include <string_view>

#include "base/text.h"

namespace norvex {

Utf8Census CountUtf8(std::span<const unsigned char> page) {
  Utf8Census census;
  const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
  for (size_t i = 0; i < bytes.size();) {
    // Markup is mostly ASCII, which counts for nothing: skipped a word at a time.
    i += AsciiPrefix(bytes.substr(i));
    if (i == bytes.size()) break;
    // Each byte that fits no character counts on its own.
    const Utf8Step step = DecodeUtf8(bytes, i, Utf8Replacement::kEachByte);
    if (step.cut_short) break;
    i += step.length;
    ++census.sequences;
    if (!step.well_formed) ++census.broken;
  }
  return census;
}

bool MostlyNotUtf8(const Utf8Census& census) { return census.broken * 100 > census.sequences; }

}  // namespace norvex
