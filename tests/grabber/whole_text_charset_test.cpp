// The grabber's page text: every character as the page has it, where the recorder's narrowing
// gives "?" or a code page look-alike.

#include "grabber/whole_text_charset.h"

#include <gtest/gtest.h>

#include "tests/support/platform_charset.h"

namespace norvex::grabber {
namespace {

TEST(WholeTextCharset, KeepsEveryCharacterAndNarrowsNothingElse) {
  const PlatformCharset platform;
  const WholeTextCharset whole(platform);
  struct Case {
    const char* utf8;
    std::u16string whole;
    std::u16string narrowed;  // the platform's
  };
  const Case cases[] = {
      {"€uro Café", u"€uro Café", u"?uro Caf?"},
      {"𠮷野家 🍳", u"\U00020BB7野家 \U0001F373", u"?野家 ?"},
      {"〜スイス編〜", u"\u301Cスイス編\u301C", u"\uFF5Eスイス編\uFF5E"},
      // A sequence cut off by a stretch's end, a stray continuation byte, a surrogate's bytes.
      {"ab\xE3\x81", u"ab?", u"ab?"},
      {"a\x80z\xED\xA0\x80", u"a?z?", u"a?z?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(whole.Utf8ToNarrowText(c.utf8), c.whole);
    EXPECT_EQ(platform.Utf8ToNarrowText(c.utf8), c.narrowed);
  }
  // The code page conversions are the platform's.
  EXPECT_EQ(whole.TextToSJis(u"番組€"), platform.TextToSJis(u"番組€"));
  EXPECT_EQ(whole.SJisToText("\x94\xd4\x91\x67"), u"番組");
}

}  // namespace
}  // namespace norvex::grabber
