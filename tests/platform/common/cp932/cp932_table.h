#pragma once
// The whole code page 932 mapping of a converter as text, so that two converters (glibc's
// through iconv, Windows' own) can be held against one recorded table.
//   E cccc bbbb n   characters cccc.. encode to codes bbbb.. (n in a row, both counting up)
//   D bbbb cccc n   codes bbbb.. decode to characters cccc..
// A code below 0x100 is a single byte. Characters that become "?" are left out, so are
// surrogates.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/api/charset.h"

namespace norvex::testing {

inline std::string Cp932TableText(const Charset& charset) {
  struct Pair {
    uint32_t from;
    uint32_t to;
  };
  auto code_of = [](const std::string& bytes) -> int64_t {
    if (bytes.size() == 1) return static_cast<unsigned char>(bytes[0]);
    if (bytes.size() == 2) {
      return static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]);
    }
    return -1;
  };
  std::vector<Pair> encode;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = charset.TextToSJis(std::u16string(1, static_cast<char16_t>(cp)));
    if (bytes == "?" && cp != u'?') continue;
    const int64_t code = code_of(bytes);
    encode.push_back({cp, code < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(code)});
  }
  std::vector<Pair> decode;
  auto add_decode = [&](uint32_t code, const std::string& bytes) {
    const std::u16string text = charset.SJisToText(bytes);
    if (text.size() != 1 || (text[0] == u'?' && code != '?')) return;
    decode.push_back({code, text[0]});
  };
  for (uint32_t b = 0; b < 0x100; ++b) add_decode(b, std::string(1, static_cast<char>(b)));
  for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
    for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
      add_decode(lead << 8 | trail, {static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  std::string out;
  auto emit = [&out](char kind, const std::vector<Pair>& pairs) {
    for (size_t i = 0; i < pairs.size();) {
      size_t n = 1;
      while (i + n < pairs.size() && pairs[i + n].from == pairs[i].from + n &&
             pairs[i + n].to == pairs[i].to + n) {
        ++n;
      }
      char line[48];
      std::snprintf(line, sizeof line, "%c %04X %04X %zu\n", kind, pairs[i].from, pairs[i].to, n);
      out += line;
      i += n;
    }
  };
  emit('E', encode);
  emit('D', decode);
  return out;
}

}  // namespace norvex::testing
