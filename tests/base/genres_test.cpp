#include "base/genres.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

}  // namespace
}  // namespace norvex
