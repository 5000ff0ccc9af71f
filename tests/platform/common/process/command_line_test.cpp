// The split of a command line that the desktop starts: one rule on every platform.

#include "platform/common/process/command_line.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(SplitCommandLine, SplitsAtBlanksAndHonoursDoubleQuotes) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"firefox-esr", {"firefox-esr"}},
      {"prog a b", {"prog", "a", "b"}},
      {"  firefox-esr   --new-instance\t--profile /tmp/p  ",
       {"firefox-esr", "--new-instance", "--profile", "/tmp/p"}},
      {"\"/opt/My Browser/run\" http://x/?a=1&b=2", {"/opt/My Browser/run", "http://x/?a=1&b=2"}},
      {"\"C:\\Program Files\\b.exe\" \"x y\" z", {"C:\\Program Files\\b.exe", "x y", "z"}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      // Two quotes inside a group are one quote character; outside a group they are an empty
      // group.
      {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
      {"prog \"\"\"\"", {"prog", "\""}},
      {"prog a\"\"b", {"prog", "ab"}},
      {"prog \"unterminated  rest", {"prog", "unterminated  rest"}},
      {"prog C:\\dir\\file 'single quotes' $HOME;ls|cat",
       {"prog", "C:\\dir\\file", "'single", "quotes'", "$HOME;ls|cat"}},
      {"ブラウザ \"番組表 ページ\"", {"ブラウザ", "番組表 ページ"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << "[" << c.line << "]";
  }
}

}  // namespace
}  // namespace norvex
