#include "parse/page_search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "parse/char_refs.h"

namespace norvex {

namespace {

constexpr int64_t kYieldEvery = 1000;

// The first position in [from, to] at which the needle begins a match that the page cuts off:
// its bytes up to the page's end agree with the needle's head, so the comparison would read past
// the last byte. -1 when there is none.
int64_t CutOffMatch(std::span<const unsigned char> page, int64_t from, int64_t to,
                    std::string_view needle) {
  const auto n = static_cast<int64_t>(page.size());
  const auto len = static_cast<int64_t>(needle.size());
  for (int64_t p = std::max(from, n - len + 1); p <= to && p < n; ++p) {
    if (std::memcmp(page.data() + p, needle.data(), static_cast<size_t>(n - p)) == 0) return p;
  }
  return -1;
}

// The first occurrence of needle (not empty) in [hay, hay + size), or nullptr. memmem is a GNU
// extension; this is as fast on markup. Sixteen positions at a time are tested for the needle's
// first and last byte together, which markup's many '<' and '"' rarely pass both, and only those
// candidates are compared whole.
const unsigned char* FindIn(const unsigned char* hay, size_t size, std::string_view needle) {
  const size_t len = needle.size();
  if (size < len) return nullptr;
  const auto* pattern = reinterpret_cast<const unsigned char*>(needle.data());
  const unsigned char first = pattern[0];
  const size_t starts = size - len + 1;  // positions at which a match can begin
  size_t i = 0;
#if defined(__SSE2__)
  const unsigned char last = pattern[len - 1];
  const __m128i first16 = _mm_set1_epi8(static_cast<char>(first));
  const __m128i last16 = _mm_set1_epi8(static_cast<char>(last));
  for (; i + 16 <= starts; i += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + len - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(head, first16), _mm_cmpeq_epi8(tail, last16))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(hay + at + 1, pattern + 1, len - 1) == 0) return hay + at;
      mask &= mask - 1;
    }
  }
#endif
  while (i < starts) {
    const void* hit = std::memchr(hay + i, first, starts - i);
    if (hit == nullptr) return nullptr;
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - hay);
    if (std::memcmp(hay + at + 1, pattern + 1, len - 1) == 0) return hay + at;
    i = at + 1;
  }
  return nullptr;
}

// The first full match beginning in [from, to], or -1. Matches may run past to, not past the
// page.
int64_t FullMatch(std::span<const unsigned char> page, int64_t from, int64_t to,
                  std::string_view needle) {
  const auto n = static_cast<int64_t>(page.size());
  const auto len = static_cast<int64_t>(needle.size());
  const int64_t hay_end = std::min(to + len, n);  // one past the last byte a match may use
  if (hay_end - from < len) return -1;
  const unsigned char* hit =
      FindIn(page.data() + from, static_cast<size_t>(hay_end - from), needle);
  if (hit == nullptr) return -1;
  return hit - page.data();
}

void LogAbsent(const PageContext& ctx, std::u16string line) {
  if (ctx.settings.debug_level > 0) ctx.host.Log(line);
}

// The scan both searches share. Positions are examined in order; at every multiple of 1000 that
// does not begin a match the window gets a yield (and the bar its value first, when asked).
int32_t Scan(const PageContext& ctx, int32_t start, int64_t end, std::string_view needle,
             bool progress) {
  if (needle.empty() || start < 0) return 0;
  const std::span<const unsigned char> page = ctx.page;
  const auto n = static_cast<int64_t>(page.size());
  // The read that fails first ends the search: a cut-off match, else position n.
  const int64_t cut = CutOffMatch(page, start, std::min<int64_t>(end, n - 1), needle);
  const int64_t last = cut >= 0 ? cut - 1 : std::min<int64_t>(end, n - 1);
  int64_t examined = -1;
  int64_t i = start;
  while (i <= last) {
    const int64_t yield_at = (i + kYieldEvery - 1) / kYieldEvery * kYieldEvery;
    const int64_t chunk_end = std::min(yield_at, last);
    const int64_t hit = FullMatch(page, i, chunk_end, needle);
    if (hit >= 0) {
      if (progress) ctx.host.ShowPageProgress(static_cast<int>(hit));
      return static_cast<int32_t>(hit + static_cast<int64_t>(needle.size()));
    }
    examined = chunk_end;
    if (chunk_end == yield_at) {
      if (progress) ctx.host.ShowPageProgress(static_cast<int>(yield_at));
      ctx.host.Yield();
    }
    i = chunk_end + 1;
  }
  // The bar shows the last position looked at, the cut-off match's included.
  if (cut >= 0) examined = cut;
  if (progress && examined >= 0) {
    ctx.host.ShowPageProgress(static_cast<int>(examined));
  }
  return 0;
}

}  // namespace

int32_t FindBytes(const PageContext& ctx, int32_t start, int32_t end, std::string_view needle) {
  const int32_t result = Scan(ctx, start, end, needle, false);
  if (result == 0) {
    LogAbsent(ctx, u"bsrclmt[" + Decimal(start) + u"[" + Decimal(end) + u"[" + AsciiToText(needle));
  }
  return result;
}

int32_t FindBytesToEnd(const PageContext& ctx, int32_t start, std::string_view needle) {
  const int64_t last = static_cast<int64_t>(ctx.page.size()) - 1;
  const int32_t result = Scan(ctx, start, last, needle, true);
  if (result == 0) LogAbsent(ctx, u"bsearch[" + Decimal(start) + u"[" + AsciiToText(needle));
  return result;
}

size_t FindInBytes(std::string_view bytes, std::string_view needle, size_t from) {
  if (from > bytes.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const auto* hay = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* hit = FindIn(hay + from, bytes.size() - from, needle);
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(hit - hay);
}

namespace {

// The part of [start, start + count) that lies inside the page.
std::string_view Stretch(std::span<const unsigned char> page, int32_t start, int32_t count) {
  if (count <= 0) return {};
  const auto n = static_cast<int64_t>(page.size());
  const int64_t from = std::clamp<int64_t>(start, 0, n);
  const int64_t to = std::clamp<int64_t>(static_cast<int64_t>(start) + count, 0, n);
  if (to <= from) return {};
  return {reinterpret_cast<const char*>(page.data()) + from, static_cast<size_t>(to - from)};
}

}  // namespace

std::u16string BytesAsText(const PageContext& ctx, int32_t start, int32_t count) {
  const std::string_view bytes = Stretch(ctx.page, start, std::min<int32_t>(count, 32768));
  std::u16string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text.push_back(b);
    } else {
      // A byte of its own in the code page: half-width katakana, or "?" for a lead byte.
      const std::u16string one = ctx.charset.SJisToText(std::string_view(&c, 1));
      text.push_back(one.empty() ? u'?' : one[0]);
    }
  }
  return text;
}

namespace {

// The apostrophe as U+2019. Titles rarely hold one: blocks of eight characters without it are
// only read.
void ReplaceApostrophes(std::u16string& text) {
  char16_t* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi16(static_cast<int16_t>(u'\''));
  for (; i + 8 <= n; i += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(block, quote)) == 0) continue;
    std::replace(p + i, p + i + 8, u'\'', u'\u2019');
  }
#endif
  std::replace(p + i, p + n, u'\'', u'\u2019');
}

std::u16string DecodeBytes(const PageContext& ctx, std::string_view utf8, int convert) {
  // The charset's one-pass form of SJisToText(Utf8ToSJis(bytes)); the apostrophe and the table
  // then take one more pass together.
  std::u16string text = ctx.charset.Utf8ToNarrowText(utf8);
  const std::u16string& numf = ctx.settings.numf;
  const std::u16string& numt = ctx.settings.numt;
  if (convert != 1 || numf.empty()) {
    ReplaceApostrophes(text);
    return text;
  }
  // Each character as the apostrophe rule leaves it: its first place in numf picks the numt
  // character of that place, or none when numt is shorter. A character outside numf's range
  // cannot be in it, which spares most characters the search.
  const auto [lowest, highest] = std::minmax_element(numf.begin(), numf.end());
  size_t w = 0;
  for (char16_t c : text) {
    if (c == u'\'') c = u'\u2019';
    if (c < *lowest || c > *highest) {
      text[w++] = c;
      continue;
    }
    const size_t p = numf.find(c);
    if (p == std::u16string::npos) {
      text[w++] = c;
      continue;
    }
    if (ctx.conversion_counter < std::numeric_limits<int16_t>::max()) ++ctx.conversion_counter;
    if (p < numt.size()) text[w++] = numt[p];
  }
  text.resize(w);
  return text;
}

}  // namespace

std::u16string DecodeText(const PageContext& ctx, int32_t start, int32_t count, int convert) {
  if (count <= 0) return {};
  return DecodeBytes(ctx, Stretch(ctx.page, start, count), convert);
}

std::u16string DecodeMarkupText(const PageContext& ctx, int32_t start, int32_t count, int convert) {
  if (count <= 0) return {};
  const std::string_view bytes = Stretch(ctx.page, start, count);
  if (bytes.find('&') == std::string_view::npos) return DecodeBytes(ctx, bytes, convert);
  return DecodeBytes(ctx, DecodeCharacterReferences(bytes), convert);
}

}  // namespace norvex
