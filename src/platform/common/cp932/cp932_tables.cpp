#include "platform/common/cp932/cp932_tables.h"

#include "base/text.h"

namespace norvex {

void Cp932Tables::Reset() {
  encode.fill(kNone);
  single.fill(kNone);
  dual.fill(kNone);
  for (uint32_t b = 0; b < 0x100; ++b)
    lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

void Cp932Tables::FillNarrow() {
  kept.fill(0);
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    const uint16_t code = encode[cp];
    char16_t c = u'?';
    if (code != kNone) c = code < 0x100 ? single[code] : dual[code];
    narrow[cp] = c == kNone ? u'?' : c;
    if (narrow[cp] == cp) kept[cp / 64] |= uint64_t{1} << (cp % 64);
  }
}

namespace {

void AppendCode(std::string& out, uint16_t code) {
  if (code == Cp932Tables::kNone) {
    out.push_back('?');
  } else if (code < 0x100) {
    out.push_back(static_cast<char>(code));
  } else {
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
}

// Calls emit(code point) for each character of utf8; an ill-formed sequence, one replacement
// for the lead byte and the continuation bytes after it, gives Cp932Tables::kNone, as does a
// character beyond the BMP, which the code page lacks.
template <typename Emit>
void WalkUtf8(std::string_view s, Emit&& emit) {
  for (size_t i = 0; i < s.size();) {
    const Utf8Step step = DecodeUtf8(s, i, Utf8Replacement::kEachSequence);
    i += step.length;
    emit(step.well_formed && step.code_point < 0x10000 ? step.code_point : Cp932Tables::kNone);
  }
}

}  // namespace

std::string TableCharset::Utf8ToSJis(std::string_view s) const {
  const Cp932Tables& t = tables_;
  // Never more bytes than the UTF-8 had: every character of two code page bytes took two or more.
  std::string out(s.size(), '\0');
  size_t w = 0;
  WalkUtf8(s, [&](uint32_t cp) {
    const uint16_t code = cp == Cp932Tables::kNone ? Cp932Tables::kNone : t.encode[cp];
    if (code == Cp932Tables::kNone) {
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

std::u16string TableCharset::Utf8ToNarrowText(std::string_view s) const {
  const Cp932Tables& t = tables_;
  std::u16string out(s.size(), u'\0');
  char16_t* w = out.data();
  auto put = [&t, &w](uint32_t cp) {
    if (cp == Cp932Tables::kNone) {
      *w++ = u'?';
    } else if ((t.kept[cp / 64] >> (cp % 64) & 1) != 0) {
      *w++ = static_cast<char16_t>(cp);
    } else {
      *w++ = t.narrow[cp];
    }
  };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Japanese text is nearly all three-byte characters: such a run is read without the general
    // decoding. A lead byte of E0 or ED is well-formed only where the value lands in
    // U+0800..U+D7FF or U+E000..U+FFFF, which the value itself tells.
    while (i + 3 <= n && (p[i] & 0xF0) == 0xE0 && (p[i + 1] & 0xC0) == 0x80 &&
           (p[i + 2] & 0xC0) == 0x80) {
      const uint32_t cp = (p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
      put(cp);
      i += 3;
    }
    if (i == n) break;
    const Utf8Step step = DecodeUtf8(s, i, Utf8Replacement::kEachSequence);
    i += step.length;
    put(step.well_formed && step.code_point < 0x10000 ? step.code_point : Cp932Tables::kNone);
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return out;
}

std::u16string TableCharset::SJisToText(std::string_view s) const {
  const Cp932Tables& t = tables_;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  std::u16string out(n, u'\0');
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    if (t.lead[b]) {
      const char16_t c =
          i + 1 < n ? t.dual[static_cast<size_t>(b) << 8 | p[i + 1]] : Cp932Tables::kNone;
      if (c != Cp932Tables::kNone) {
        out[w++] = c;
        ++i;
      } else {
        out[w++] = u'?';  // a lead byte without a valid trail byte
      }
      continue;
    }
    const char16_t c = t.single[b];
    out[w++] = c == Cp932Tables::kNone ? u'?' : c;
  }
  out.resize(w);
  return out;
}

std::string TableCharset::TextToSJis(std::u16string_view text) const {
  const Cp932Tables& t = tables_;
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
