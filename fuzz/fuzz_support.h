#pragma once
// Small helpers the fuzz targets share: reading header fields off the input and failing loudly.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::fuzz {

// Takes bytes off the front of the input; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  std::span<const unsigned char> Rest() const {
    return pos_ < size_ ? std::span<const unsigned char>(data_ + pos_, size_ - pos_)
                        : std::span<const unsigned char>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A broken invariant: print what broke and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::u16string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s [", what);
  for (char16_t c : detail) std::fprintf(stderr, c < 0x80 ? "%c" : "\\u%04x", c);
  std::fprintf(stderr, "]\n");
  std::abort();
}

// Bytes read as UTF-16LE code units, so that every unit (lone surrogates, C0 and C1 controls,
// U+FFFE) can be reached; an odd last byte is dropped.
inline std::u16string Utf16Units(std::string_view bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text[i / 2] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return text;
}

// The input cut at every separator byte into pieces.
inline std::vector<std::string_view> Pieces(std::string_view bytes, char separator) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    const size_t at = bytes.find(separator, from);
    pieces.push_back(bytes.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return pieces;
    from = at + 1;
  }
}

// The UTF-8 of one code point, written out from the encoding's table rather than taken from the
// product's converters, which the targets check.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What an XML 1.0 document can carry of text, as UTF-8: the characters of its Char production
// (TAB, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF), less DELETE and the C1
// controls, which the writer leaves out on purpose. Unpaired surrogates are no characters.
inline std::string XmlCarried(std::u16string_view text) {
  std::string out;
  auto put = [&](char32_t c) {
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed || (c >= 0x7F && c <= 0x9F)) return;
    AppendUtf8(out, c);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      put(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c < 0xD800 || c > 0xDFFF) {
      put(c);
    }
  }
  return out;
}

// Fail with UTF-8 details.
[[noreturn]] inline void Fail(const char* what, std::string_view got, std::string_view wanted) {
  std::fprintf(stderr, "invariant broken: %s\n  got:    [%.*s]\n  wanted: [%.*s]\n", what,
               static_cast<int>(got.size()), got.data(), static_cast<int>(wanted.size()),
               wanted.data());
  std::abort();
}

}  // namespace norvex::fuzz
