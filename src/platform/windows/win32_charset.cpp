#include "platform/windows/win32_charset.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace norvex {

namespace {

constexpr uint16_t kNone = Cp932Tables::kNone;

// glibc's CP932 also takes these for the code page's characters they look like; Windows' table
// has no exact mapping for them.
constexpr struct {
  char16_t from;
  char16_t like;
} kLookAlikes[] = {
    {u'\u301C', u'\uFF5E'},  // WAVE DASH as FULLWIDTH TILDE
    {u'\u2212', u'\uFF0D'},  // MINUS SIGN as FULLWIDTH HYPHEN-MINUS
    {u'\u2016', u'\u2225'},  // DOUBLE VERTICAL LINE as PARALLEL TO
    {u'\u00A2', u'\uFFE0'},  // CENT SIGN as FULLWIDTH CENT SIGN
    {u'\u00A3', u'\uFFE1'},  // POUND SIGN as FULLWIDTH POUND SIGN
    {u'\u00AC', u'\uFFE2'},  // NOT SIGN as FULLWIDTH NOT SIGN
    {u'\u2014', u'\u2015'},  // EM DASH as HORIZONTAL BAR
    {u'\u00A5', u'\\'},      // YEN SIGN as the code page's 0x5C
    {u'\u203E', u'~'},       // OVERLINE as the code page's 0x7E
};

// The one character that bytes decode to with code page 932, or kNone.
char16_t Decode932(const char* bytes, int length) {
  wchar_t out[4];
  const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, length, out, 4);
  return n == 1 ? static_cast<char16_t>(out[0]) : kNone;
}

std::unique_ptr<Cp932Tables> BuildTables() {
  CPINFO info;
  if (!IsValidCodePage(932) || !GetCPInfo(932, &info)) {
    throw std::runtime_error("this system has no code page 932");
  }
  auto t = std::make_unique<Cp932Tables>();
  t->Reset();
  for (uint32_t b = 0; b < 0x100; ++b) {
    if (t->lead[b]) continue;
    const char c = static_cast<char>(b);
    t->single[b] = Decode932(&c, 1);
  }
  // Windows passes 0x80 through as U+0080 both ways; glibc's CP932 has no such byte.
  t->single[0x80] = kNone;
  for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
    if (!t->lead[lead]) continue;
    for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      t->dual[lead << 8 | trail] = Decode932(pair, 2);
    }
  }
  // Only exact mappings: best fit would turn characters the code page lacks into others.
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const wchar_t in = static_cast<wchar_t>(cp);
    char out[4];
    BOOL lossy = FALSE;
    const int n =
        WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out, nullptr, &lossy);
    if (n <= 0 || n > 2 || lossy) continue;
    const auto b0 = static_cast<unsigned char>(out[0]);
    const uint16_t code =
        n == 1 ? b0 : static_cast<uint16_t>(b0 << 8 | static_cast<unsigned char>(out[1]));
    // A character must come back as itself; the rest is best fit after all.
    const char16_t back = code < 0x100 ? t->single[code] : t->dual[code];
    if (back == cp) t->encode[cp] = code;
  }
  for (const auto& [from, like] : kLookAlikes) t->encode[from] = t->encode[like];
  t->FillNarrow();
  return t;
}

const Cp932Tables& TheTables() {
  static const std::unique_ptr<Cp932Tables> tables = BuildTables();
  return *tables;
}

}  // namespace

Win32Charset::Win32Charset() : TableCharset(TheTables()) {}

}  // namespace norvex
