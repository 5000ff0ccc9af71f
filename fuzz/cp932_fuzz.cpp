// The code page 932 tables' conversions against iconv itself, character by character: the
// exact reference of every conversion, one "?" for each byte that starts no character (the byte
// after a bad lead byte is read again) and one for each character the code page lacks.

#include <cstdint>
#include <string>
#include <string_view>

#include "cp932_reference.h"
#include "fuzz_support.h"
#include "platform/linux/iconv/iconv_charset.h"

namespace {

using namespace norvex;
using fuzz::Converter;
using fuzz::FromUtf16Le;
using fuzz::ReferenceDecode;
using fuzz::ReferenceEncode;

void Same(const char* what, const std::u16string& got, const std::u16string& wanted) {
  if (got == wanted) return;
  size_t at = 0;
  while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) ++at;
  std::fprintf(stderr, "first difference at %zu of %zu/%zu\n", at, got.size(), wanted.size());
  fuzz::Fail(what, got.substr(at, 16) + u" | " + wanted.substr(at, 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const IconvCharset charset;
  static const Converter utf8("UTF-16LE", "UTF-8");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Same("SJisToText differs from iconv", charset.SJisToText(bytes), ReferenceDecode(bytes));

  const std::u16string units = fuzz::Utf16Units(bytes);
  const std::string encoded = charset.TextToSJis(units);
  if (encoded != ReferenceEncode(units)) {
    Same("TextToSJis differs from iconv", charset.SJisToText(encoded),
         charset.SJisToText(ReferenceEncode(units)));
    fuzz::Fail("TextToSJis differs from iconv", units);
  }

  // UTF-8 that iconv reads whole goes through the code page as its text does.
  std::string wide;
  size_t left = 0;
  if (utf8.Run(bytes, wide, left)) {
    const std::u16string text = FromUtf16Le(wide);
    const std::string sjis = ReferenceEncode(text);
    if (charset.Utf8ToSJis(bytes) != sjis) fuzz::Fail("Utf8ToSJis differs from iconv", text);
    Same("Utf8ToNarrowText differs from iconv", charset.Utf8ToNarrowText(bytes),
         ReferenceDecode(sjis));
  }
  return 0;
}
