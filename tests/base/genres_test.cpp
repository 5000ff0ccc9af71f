#include "base/genres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/text.h"

namespace norvex {
namespace {

// The parser finds a genre by its number and the XMLTV export by its key: both must name one
// genre, and the keys that name no family must stay out of the table.
TEST(Genres, NumbersAndKeysNameOneGenreEach) {
  std::set<std::u16string_view> numbers;
  std::set<std::u16string_view> keys;
  for (const Genre& genre : kGenres) {
    EXPECT_EQ(genre.number.size(), 3u);
    EXPECT_EQ(genre.key.size(), 2u);
    EXPECT_TRUE(numbers.insert(genre.number).second);
    EXPECT_TRUE(keys.insert(genre.key).second);
    EXPECT_EQ(GenreOfNumber(genre.number), &genre);
    EXPECT_EQ(GenreOfKey(genre.key), &genre);
  }
  EXPECT_EQ(GenreOfKey(kSpecialGenreKey), nullptr);
  EXPECT_EQ(GenreOfKey(kUnknownGenreKey), nullptr);
  EXPECT_EQ(GenreOfNumber(u"112"), nullptr);
}

// Tvheadend's names of the DVB content classes: a category maps only when its text is one of
// them, letter for letter.
constexpr std::u16string_view kTvheadendClasses[] = {
    u"Movie / Drama",
    u"News / Current affairs",
    u"Show / Game show",
    u"Sports",
    u"Children's / Youth programs",
    u"Music / Ballet / Dance",
    u"Arts / Culture (without music)",
    u"Social / Political issues / Economics",
    u"Education / Science / Factual topics",
    u"Leisure hobbies",
};

// The genre file that Debian's kodi-pvr-iptvsimple ships.
constexpr char kKodiGenreFile[] =
    "/usr/share/kodi/addons/pvr.iptvsimple/resources/data/genres/kodiDvbGenres.xml";

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// The genre texts of Kodi's file, in lower case as IPTV Simple compares them.
std::set<std::u16string> KodiGenreTexts(const std::string& xml) {
  std::set<std::u16string> texts;
  for (size_t at = xml.find("<genre "); at != std::string::npos; at = xml.find("<genre ", at + 1)) {
    const size_t begin = xml.find('>', at) + 1;
    const size_t end = xml.find("</genre>", begin);
    if (end == std::string::npos) break;
    std::string text = xml.substr(begin, end - begin);
    for (size_t amp = text.find("&amp;"); amp != std::string::npos; amp = text.find("&amp;"))
      text.replace(amp, 5, "&");
    texts.insert(AsciiLower(Utf8ToText(text)));
  }
  return texts;
}

// Every family but その他 maps in Tvheadend by its DVB name and in Kodi by one of its English
// categories; a Kodi name is given only where the DVB one does not map there.
TEST(Genres, EveryFamilyMapsInTvheadendAndKodi) {
  std::ifstream in(kKodiGenreFile, std::ios::binary);
  if (!in) GTEST_SKIP() << "kodi-pvr-iptvsimple is not installed: no " << kKodiGenreFile;
  const std::set<std::u16string> kodi =
      KodiGenreTexts(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_GT(kodi.size(), 50u);
  for (const Genre& genre : kGenres) {
    SCOPED_TRACE(TextToUtf8(genre.japanese));
    if (genre.number == u"115") {
      EXPECT_TRUE(genre.kodi.empty());
      continue;
    }
    EXPECT_NE(std::find(std::begin(kTvheadendClasses), std::end(kTvheadendClasses), genre.dvb),
              std::end(kTvheadendClasses))
        << TextToUtf8(genre.dvb);
    if (genre.kodi.empty()) {
      EXPECT_TRUE(kodi.contains(AsciiLower(genre.dvb))) << TextToUtf8(genre.dvb);
    } else {
      EXPECT_FALSE(kodi.contains(AsciiLower(genre.dvb))) << TextToUtf8(genre.dvb);
      EXPECT_TRUE(kodi.contains(AsciiLower(genre.kodi))) << TextToUtf8(genre.kodi);
    }
  }
}

}  // namespace
}  // namespace norvex
