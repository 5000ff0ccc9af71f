#pragma once
// Byte searches in the page buffer and decoding of short stretches of it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/screen_port.h"
#include "base/settings.h"
#include "platform/api/charset.h"

namespace norvex {

// The class attribute's closing quote and the tag's '>' stand between a class name and its text.
inline constexpr int32_t kClassToText = 2;

// What the page routines read and touch: the page buffer, the host (yields, ProgressBar1, the
// log), the converter, the settings (numf, numt, debug level, etime) and the conversion counter.
struct PageContext {
  std::span<const unsigned char> page;
  ScreenPort& host;
  const Charset& charset;
  const Settings& settings;
  int16_t& conversion_counter;
};

// Returns the position just after the first match of needle that begins within start..end, or
// 0. Yields at every multiple of 1000 that does not begin a match; logs "bsrclmt[" when the
// needle is absent and the debug level is above 0. A read outside the page counts as absent.
int32_t FindBytes(const PageContext& ctx, int32_t start, int32_t end, std::string_view needle);

// FindBytes up to the last byte of the page, moving ProgressBar1 along; its absent line is
// "bsearch[".
int32_t FindBytesToEnd(const PageContext& ctx, int32_t start, std::string_view needle);

// string_view's find of needle in bytes from from on, with the page searches' sixteen positions at
// a time: markup's many '<' and '"' make a search by the first byte alone stop at every tag.
size_t FindInBytes(std::string_view bytes, std::string_view needle, size_t from = 0);

// count page bytes from start, one character per byte (count at most 32768). The part of the
// stretch that lies outside the page is left out.
std::u16string BytesAsText(const PageContext& ctx, int32_t start, int32_t count);

// count page bytes from start decoded as UTF-8 and narrowed to code page 932; the apostrophe
// becomes U+2019 and, with convert 1, the numf/numt table applies (each hit counts one
// conversion). The part of the stretch that lies outside the page is left out.
std::u16string DecodeText(const PageContext& ctx, int32_t start, int32_t count, int convert);

// DecodeText of text in the markup: its HTML character references ("&amp;", "&#x2605;") are read
// as the characters they stand for first, so that the narrowing and the table see those
// characters. A stretch that cuts a reference leaves its part as it stands.
std::u16string DecodeMarkupText(const PageContext& ctx, int32_t start, int32_t count, int convert);

}  // namespace norvex
