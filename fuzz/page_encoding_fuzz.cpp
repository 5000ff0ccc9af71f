// The page-encoding census over arbitrary bytes, against a decoder of another shape (code point
// arithmetic in place of byte ranges) and against iconv for pages iconv reads whole.

#include <iconv.h>

#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "parse/page_encoding.h"

namespace {

using namespace norvex;

// Length of the well-formed character at p (lead byte not ASCII), 0 when the bytes there begin
// none, -1 when the page ends inside one that could still be well-formed.
int Reference(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  int length = 0;
  char32_t c = 0;
  if (b >= 0xC0 && b < 0xE0) {
    length = 2, c = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    length = 3, c = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF8) {
    length = 4, c = b & 0x07;
  } else {
    return 0;
  }
  int k = 1;
  for (; k < length && p + k < end; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[k] & 0x3F);
  }
  // What the bytes read so far allow: the smallest and largest code points they could still be.
  const int missing = length - k;
  const char32_t low = c << (6 * missing);
  const char32_t high = low | ((1u << (6 * missing)) - 1);
  const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (high < minimum || low > 0x10FFFF) return 0;
  if (low >= 0xD800 && high <= 0xDFFF) return 0;
  if (missing > 0) return -1;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  return length;
}

// True when iconv reads the whole page as UTF-8; counts its characters beyond ASCII then.
bool IconvReads(std::span<const unsigned char> page, int64_t& beyond_ascii) {
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in(page.begin(), page.end());
  std::string out(in.size() * 4 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size();
  size_t ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
  beyond_ascii = 0;
  for (char* q = out.data(); q < op; q += 4) {
    const uint32_t c = static_cast<unsigned char>(q[0]) | static_cast<unsigned char>(q[1]) << 8 |
                       static_cast<unsigned char>(q[2]) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(q[3])) << 24;
    if (c >= 0x80) ++beyond_ascii;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> page(data, size);
  const Utf8Census census = CountUtf8(page);

  Utf8Census wanted;
  bool cut = false;
  for (const unsigned char *p = data, *end = data + size; p < end;) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int length = Reference(p, end);
    if (length < 0) {
      cut = true;
      break;
    }
    ++wanted.sequences;
    if (length == 0)
      ++wanted.broken, ++p;
    else
      p += length;
  }
  if (census.sequences != wanted.sequences || census.broken != wanted.broken) {
    char got[64];
    char want[64];
    std::snprintf(got, sizeof got, "%lld/%lld", static_cast<long long>(census.broken),
                  static_cast<long long>(census.sequences));
    std::snprintf(want, sizeof want, "%lld/%lld", static_cast<long long>(wanted.broken),
                  static_cast<long long>(wanted.sequences));
    fuzz::Fail("census differs from the reference (broken/sequences)", got, want);
  }
  if (census.broken > census.sequences) fuzz::Fail("more broken than counted");
  if (MostlyNotUtf8(census) != (census.broken * 100 > census.sequences))
    fuzz::Fail("verdict not at 1 in 100");
  int64_t beyond = 0;
  const bool whole = IconvReads(page, beyond);
  if (whole && (census.broken != 0 || census.sequences != beyond))
    fuzz::Fail("a page iconv reads whole is counted broken");
  if (!whole && census.broken == 0 && !cut) fuzz::Fail("a page iconv refuses counts no fault");
  return 0;
}
