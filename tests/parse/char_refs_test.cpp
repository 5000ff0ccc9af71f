#include "parse/char_refs.h"

#include <gtest/gtest.h>

#include <string>

namespace norvex {
namespace {

TEST(CharacterReferences, ReadOnceAsTheCharactersTheyStandFor) {
  struct Case {
    const char* markup;
    const char* text;
  };
  const Case cases[] = {
      {"Q&amp;A", "Q&A"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#x2605;&#X2605;&#9733;&#x00002605;", "★★★★"},
      {"Caf&eacute; &AMP; &copy;", "Café & ©"},
      {"&amp;lt; &amp;#39;", "&lt; &#39;"},          // once: what a reference spells stays
      {"&nGt; &Afr;", "\u226B\u20D2 \U0001D504"},    // two characters; one past U+FFFF
      {"&#150;&#x80;&#153;", "\u2013\u20AC\u2122"},  // 0x80-0x9F as Windows-1252
      // Not references: left as they stand.
      {"AT&T & &amp &#38 &; &#; &#x; &#xG; &Amp; &nosuchname; &",
       "AT&T & &amp &#38 &; &#; &#x; "
       "&#xG; &Amp; &nosuchname; &"},
      {"&&amp;&", "&&&"},
      // Codes of no character, and controls.
      {"&#0;|&#xD800;|&#x110000;|&#99999999999999999999;|&#1;|&#x7F;|&#x81;",
       "\uFFFD|\uFFFD|\uFFFD|\uFFFD|\uFFFD|\uFFFD|\uFFFD"},
      // White space that would cut the entry row or a log line reads as a blank.
      {"a&#9;b&#10;c&#13;d&#xC;e&Tab;f&NewLine;g", "a b c d e f g"},
      {"", ""},
      {"ニュース７", "ニュース７"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCharacterReferences(c.markup), c.text) << c.markup;
  }
}

TEST(CharacterReferences, AStrayAmpersandLooksOnlyAShortWayAhead) {
  const std::string long_word = "&" + std::string(100000, 'a') + ";";
  EXPECT_EQ(DecodeCharacterReferences(long_word), long_word);
  const std::string long_number = "&#" + std::string(100000, '9') + ";";
  EXPECT_EQ(DecodeCharacterReferences(long_number), "\uFFFD");
}

}  // namespace
}  // namespace norvex
