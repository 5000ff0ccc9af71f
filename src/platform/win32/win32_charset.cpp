#include "platform/win32/win32_charset.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace norvex {

namespace {

constexpr uint16_t kNone = 0xFFFF;

struct Tables {
  // Code point (BMP) to code page 932: a single byte below 0x100, else lead << 8 | trail.
  std::array<uint16_t, 0x10000> encode;
  // Single bytes to text; kNone for lead bytes and unassigned bytes.
  std::array<char16_t, 0x100> single;
  // lead << 8 | trail to text; kNone where unassigned.
  std::array<char16_t, 0x10000> dual;
  std::array<bool, 0x100> lead;
  // Code point (BMP) to the character it comes back as through code page 932, "?" if none.
  std::array<char16_t, 0x10000> narrow;
};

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

std::unique_ptr<Tables> BuildTables() {
  CPINFO info;
  if (!IsValidCodePage(932) || !GetCPInfo(932, &info)) {
    throw std::runtime_error("this system has no code page 932");
  }
  auto t = std::make_unique<Tables>();
  t->encode.fill(kNone);
  t->single.fill(kNone);
  t->dual.fill(kNone);
  t->lead.fill(false);
  for (uint32_t b = 0; b < 0x100; ++b) {
    t->lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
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
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    const uint16_t code = t->encode[cp];
    char16_t c = u'?';
    if (code != kNone) c = code < 0x100 ? t->single[code] : t->dual[code];
    t->narrow[cp] = c == kNone ? u'?' : c;
  }
  return t;
}

const Tables& TheTables() {
  static const std::unique_ptr<Tables> tables = BuildTables();
  return *tables;
}

void AppendCode(std::string& out, uint16_t code) {
  if (code == kNone) {
    out.push_back('?');
  } else if (code < 0x100) {
    out.push_back(static_cast<char>(code));
  } else {
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
}

}  // namespace

Win32Charset::Win32Charset() { TheTables(); }

namespace {

// Calls emit(code point) for each character of utf8; a bad or cut-off sequence, replaced as a
// whole up to the first byte that cannot continue it, gives kNone.
template <typename Emit>
void WalkUtf8(std::string_view s, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      emit(b0);
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07u, min = 0x10000;
    }
    size_t k = 1;
    bool ok = len > 0;
    while (ok && k < len) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (p[i + k] & 0x3Fu);
      ++k;
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      emit(kNone);
      i += k;
      continue;
    }
    emit(cp < 0x10000 ? cp : kNone);
    i += len;
  }
}

}  // namespace

std::string Win32Charset::Utf8ToSJis(std::string_view s) const {
  const Tables& t = TheTables();
  // Never more bytes than the UTF-8 had: every character of two code page bytes took two or more.
  std::string out(s.size(), '\0');
  size_t w = 0;
  WalkUtf8(s, [&](uint32_t cp) {
    const uint16_t code = cp == kNone ? kNone : t.encode[cp];
    if (code == kNone) {
      out[w++] = '?';
    } else if (code < 0x100) {
      out[w++] = static_cast<char>(code);
    } else {
      out[w++] = static_cast<char>(code >> 8);
      out[w++] = static_cast<char>(code & 0xFF);
    }
  });
  out.resize(w);
  return out;
}

std::u16string Win32Charset::Utf8ToNarrowText(std::string_view s) const {
  const Tables& t = TheTables();
  std::u16string out(s.size(), u'\0');
  size_t w = 0;
  WalkUtf8(s, [&](uint32_t cp) { out[w++] = cp == kNone ? u'?' : t.narrow[cp]; });
  out.resize(w);
  return out;
}

std::u16string Win32Charset::SJisToText(std::string_view s) const {
  const Tables& t = TheTables();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  std::u16string out(n, u'\0');
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    if (t.lead[b]) {
      const char16_t c = i + 1 < n ? t.dual[static_cast<size_t>(b) << 8 | p[i + 1]] : kNone;
      if (c != kNone) {
        out[w++] = c;
        ++i;
      } else {
        out[w++] = u'?';  // a lead byte without a valid trail byte
      }
      continue;
    }
    const char16_t c = t.single[b];
    out[w++] = c == kNone ? u'?' : c;
  }
  out.resize(w);
  return out;
}

std::string Win32Charset::TextToSJis(std::u16string_view text) const {
  const Tables& t = TheTables();
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;  // a character beyond the BMP: one "?" for the pair
      out.push_back('?');
      continue;
    }
    AppendCode(out, t.encode[c]);
  }
  return out;
}

}  // namespace norvex
