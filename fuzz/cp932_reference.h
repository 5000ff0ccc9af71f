#pragma once
// Code page 932 through iconv itself, character by character: the exact reference of the
// conversions, one "?" for each byte that starts no character (the byte after a bad lead byte is
// read again) and one for each character the code page lacks.

#include <iconv.h>

#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace norvex::fuzz {

struct Converter {
  iconv_t cd;
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {
    if (cd == reinterpret_cast<iconv_t>(-1)) Fail("iconv_open");
  }
  // Converts the whole of in; false at the first fault, with in_left the bytes not converted.
  bool Run(std::string_view in, std::string& out, size_t& in_left) const {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string input(in);
    std::string buffer(in.size() * 4 + 8, '\0');
    char* ip = input.data();
    char* op = buffer.data();
    size_t il = input.size();
    size_t ol = buffer.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    out.assign(buffer.data(), op);
    in_left = il;
    return ok;
  }
};

inline std::u16string FromUtf16Le(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

inline std::string ToUtf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Code page bytes to text: iconv over the rest; at a fault, "?" and on from the next byte.
inline std::u16string ReferenceDecode(std::string_view sjis) {
  static const Converter dec("UTF-16LE", "CP932");
  std::u16string text;
  size_t at = 0;
  while (at < sjis.size()) {
    std::string out;
    size_t left = 0;
    const bool ok = dec.Run(sjis.substr(at), out, left);
    text += FromUtf16Le(out);
    if (ok) break;
    text += u'?';
    at = sjis.size() - left + 1;
  }
  return text;
}

// Text to code page bytes, one character (a surrogate pair being one) at a time.
inline std::string ReferenceEncode(std::u16string_view text) {
  static const Converter enc("CP932", "UTF-16LE");
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t n = 1;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      n = 2;
    }
    std::string out;
    size_t left = 0;
    bytes += enc.Run(ToUtf16Le(text.substr(i, n)), out, left) && !out.empty() ? out : "?";
    i += n - 1;
  }
  return bytes;
}

}  // namespace norvex::fuzz
