// The byte search against a plain reference over pages long enough for its block-wise scan, its
// yield chunks and matches that straddle both.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "parse/page_search.h"
#include "tests/parse/page_fixture.h"

namespace norvex {
namespace {

// The position after the first match beginning in [start, end] that lies wholly in the page.
int32_t ReferenceFind(const std::string& page, int32_t start, int32_t end,
                      const std::string& needle) {
  if (needle.empty() || start < 0) return 0;
  const auto n = static_cast<int64_t>(page.size());
  const auto len = static_cast<int64_t>(needle.size());
  for (int64_t p = start; p <= std::min<int64_t>(end, n - 1) && p + len <= n; ++p) {
    if (page.compare(static_cast<size_t>(p), needle.size(), needle) == 0) {
      return static_cast<int32_t>(p + len);
    }
  }
  return 0;
}

class PageSearchReferenceTest : public PageFixture {};

TEST_F(PageSearchReferenceTest, AgreesWithPlainSearchOnRandomPages) {
  std::mt19937 random(20260305);
  // Few distinct bytes, so that first and last bytes of a needle often match without the rest.
  const std::string alphabet = "<<a\"b";
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    std::string page(std::uniform_int_distribution<size_t>(1, 2600)(random), ' ');
    for (char& c : page) c = alphabet[random() % alphabet.size()];
    SetPage(page);
    for (int probe = 0; probe < 8; ++probe) {
      const size_t len = std::uniform_int_distribution<size_t>(1, 40)(random);
      std::string needle;
      if (probe % 2 == 0 && len <= page.size()) {
        needle = page.substr(random() % (page.size() - len + 1), len);  // occurs at least once
      } else {
        for (size_t k = 0; k < len; ++k) needle.push_back(alphabet[random() % alphabet.size()]);
      }
      const auto n = static_cast<int32_t>(page.size());
      const int32_t start = std::uniform_int_distribution<int32_t>(0, n)(random);
      const int32_t end = std::uniform_int_distribution<int32_t>(start, n + 50)(random);
      ASSERT_EQ(FindBytes(Ctx(), start, end, needle), ReferenceFind(page, start, end, needle))
          << "page of " << n << " bytes, needle " << needle << ", " << start << ".." << end;
      ASSERT_EQ(FindBytesToEnd(Ctx(), start, needle), ReferenceFind(page, start, n - 1, needle));
      ++compared;
    }
  }
  EXPECT_EQ(compared, 2400);
}

TEST_F(PageSearchReferenceTest, MatchAtTheLastPossiblePositionOfALongPage) {
  std::string page(4096, '<');
  page.replace(4096 - 5, 5, "<div>");
  SetPage(page);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 0, "<div>"), 4096);
  EXPECT_EQ(FindBytesToEnd(Ctx(), 0, "<div>x"), 0);
}

}  // namespace
}  // namespace norvex
