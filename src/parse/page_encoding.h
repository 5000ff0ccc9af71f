#pragma once
// Whether a chart page is in the code the parser reads (UTF-8).

#include <cstdint>
#include <span>

namespace norvex {

struct Utf8Census {
  int64_t sequences = 0;  // characters beyond ASCII and broken bytes
  int64_t broken = 0;     // bytes that begin or continue no well-formed UTF-8 character
};

// Counts the non-ASCII characters of the page and those that are not well-formed UTF-8. A
// sequence cut by the end of the page counts as neither: a page cut short is not in another code.
Utf8Census CountUtf8(std::span<const unsigned char> page);

// True when more than 1 in 100 of the page's non-ASCII characters are broken. A UTF-8 page with
// a damaged character or two stays far below; a Shift_JIS or EUC-JP page, whose Japanese text is
// mostly ill-formed as UTF-8, lies far above.
bool MostlyNotUtf8(const Utf8Census& census);

}  // namespace norvex
