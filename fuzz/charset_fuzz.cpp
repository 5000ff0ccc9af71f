// The code page 932 conversions: decoding agrees with iconv's own, byte by byte; the one-pass
// narrowing agrees with the two-step form; and text from code page bytes comes back the same
// through the code page.

#include <cstdint>
#include <string>
#include <string_view>

#include "cp932_reference.h"
#include "fuzz_support.h"
#include "platform/linux/iconv/iconv_charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  static const IconvCharset charset;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string sjis = charset.Utf8ToSJis(bytes);
  if (sjis.size() > bytes.size()) fuzz::Fail("Utf8ToSJis longer than its input");
  const std::u16string narrow = charset.Utf8ToNarrowText(bytes);
  const std::u16string two_step = charset.SJisToText(sjis);
  if (narrow != two_step)
    fuzz::Fail("Utf8ToNarrowText differs from SJisToText(Utf8ToSJis)", narrow);

  const std::u16string text = charset.SJisToText(bytes);
  if (text != fuzz::ReferenceDecode(bytes)) fuzz::Fail("SJisToText differs from iconv", text);
  if (text.size() > bytes.size()) fuzz::Fail("SJisToText longer than its input");
  const std::u16string again = charset.SJisToText(charset.TextToSJis(text));
  if (again != text) fuzz::Fail("code page text does not come back through the code page", text);

  // The bytes read as UTF-16 text: whatever they hold, the round trip keeps its length in check.
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i + 1 < size; i += 2) {
    wide[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  if (charset.TextToSJis(wide).size() > wide.size() * 2) fuzz::Fail("TextToSJis too long");
  return 0;
}
