// The split of a command line into program and arguments over arbitrary bytes: words quoted
// by the split's own rule come back as they were, a line without quotes splits at its blanks
// alone, and no word holds more than its line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/common/process/command_line.h"

namespace {

using namespace norvex;

// A word as one quoted stretch: its double quotes doubled.
std::string Quoted(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = SplitCommandLine(line);

  size_t characters = 0;
  for (const std::string& w : words) characters += w.size();
  if (characters > line.size()) fuzz::Fail("words longer than their line", Joined(words), line);

  if (line.find('"') == std::string_view::npos) {
    std::vector<std::string> blanks;
    std::string word;
    for (char c : line) {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) blanks.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) blanks.push_back(word);
    if (words != blanks) fuzz::Fail("a line without quotes splits elsewhere", Joined(words), line);
  }

  // Each word quoted, and the line itself read as the argument words of a program.
  std::string quoted = "prog";
  for (const std::string& w : words) quoted += " " + Quoted(w);
  std::vector<std::string> wanted = {"prog"};
  wanted.insert(wanted.end(), words.begin(), words.end());
  if (SplitCommandLine(quoted) != wanted)
    fuzz::Fail("quoted words come back otherwise", Joined(SplitCommandLine(quoted)),
               Joined(wanted));
  const std::vector<std::string> one = SplitCommandLine("prog\t" + Quoted(line));
  if (one.size() != 2 || one[1] != line)
    fuzz::Fail("a quoted line is not one word", Joined(one), line);
  return 0;
}
