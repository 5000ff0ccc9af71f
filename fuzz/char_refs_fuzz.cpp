// Character references against a decoder written from their contract alone: a name of HTML, a
// decimal or a hexadecimal code, each ended by ';'; anything else after '&' kept as it is; no
// character (0, a surrogate, past U+10FFFF) and the controls as U+FFFD, TAB, LF, FF and CR as a
// blank, 0x80-0x9F as Windows-1252. The names are checked against libxml2's table of HTML 4 (less
// the two whose character HTML 5 changed) and a list of HTML 5's own; a name neither knows takes
// the product's lookup, so that the decoding around it is still checked.
//
// Input: UTF-8 markup, except that 0xFE followed by a byte k stands for "&" and the k-th name
// known to the reference, and 0xFD for "&#", so that references come often.

#include <libxml/HTMLparser.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "parse/char_refs.h"
#include "parse/html_names.h"

namespace {

using Chars = std::pair<char32_t, char32_t>;

// Names of HTML 5 that HTML 4 lacks or that changed, with their characters.
constexpr std::pair<std::string_view, Chars> kHtml5[] = {
    {"apos", {U'\'', 0}},
    {"AMP", {U'&', 0}},
    {"LT", {U'<', 0}},
    {"GT", {U'>', 0}},
    {"QUOT", {U'"', 0}},
    {"COPY", {0xA9, 0}},
    {"REG", {0xAE, 0}},
    {"lang", {0x27E8, 0}},
    {"rang", {0x27E9, 0}},
    {"Tab", {U'\t', 0}},
    {"NewLine", {U'\n', 0}},
    {"excl", {U'!', 0}},
    {"num", {U'#', 0}},
    {"dollar", {U'$', 0}},
    {"percnt", {U'%', 0}},
    {"lpar", {U'(', 0}},
    {"rpar", {U')', 0}},
    {"ast", {U'*', 0}},
    {"plus", {U'+', 0}},
    {"comma", {U',', 0}},
    {"period", {U'.', 0}},
    {"sol", {U'/', 0}},
    {"colon", {U':', 0}},
    {"semi", {U';', 0}},
    {"quest", {U'?', 0}},
    {"commat", {U'@', 0}},
    {"lsqb", {U'[', 0}},
    {"bsol", {U'\\', 0}},
    {"rsqb", {U']', 0}},
    {"lowbar", {U'_', 0}},
    {"grave", {U'`', 0}},
    {"lcub", {U'{', 0}},
    {"verbar", {U'|', 0}},
    {"rcub", {U'}', 0}},
    {"Hat", {U'^', 0}},
    {"half", {0xBD, 0}},
    {"check", {0x2713, 0}},
    {"star", {0x2606, 0}},
    {"starf", {0x2605, 0}},
    {"bigstar", {0x2605, 0}},
    {"phone", {0x260E, 0}},
    {"female", {0x2640, 0}},
    {"male", {0x2642, 0}},
    {"sung", {0x266A, 0}},
    {"flat", {0x266D, 0}},
    {"natural", {0x266E, 0}},
    {"sharp", {0x266F, 0}},
    {"fjlig", {U'f', U'j'}},
    {"nvlt", {U'<', 0x20D2}},
    {"bne", {U'=', 0x20E5}},
    {"NotEqualTilde", {0x2242, 0x0338}},
    {"ThickSpace", {0x205F, 0x200A}},
};
// Spellings that are no name: the table is read with case.
constexpr std::string_view kNoNames[] = {"Amp", "aMP", "NBSP", "Nbsp", "EACUTE", "gT", "QuoT"};

// The reference's names: HTML 4 from libxml2, then HTML 5's, which win.
const std::map<std::string, Chars>& KnownNames() {
  static const std::map<std::string, Chars> names = [] {
    std::map<std::string, Chars> m;
    for (unsigned value = 1; value < 0x10000; ++value) {
      const htmlEntityDesc* e = htmlEntityValueLookup(value);
      if (e != nullptr && e->value == value) m[e->name] = {value, 0};
    }
    if (m.size() < 250) norvex::fuzz::Fail("libxml2 lists too few HTML 4 names");
    for (const auto& [name, chars] : kHtml5) m[std::string(name)] = chars;
    for (const auto& [name, chars] : m) {
      const norvex::HtmlName* found = norvex::FindHtmlName(name);
      if (found == nullptr || found->first != chars.first || found->second != chars.second) {
        norvex::fuzz::Fail("a name of HTML is missing or stands for other characters",
                           std::u16string(name.begin(), name.end()));
      }
    }
    for (std::string_view name : kNoNames) {
      if (norvex::FindHtmlName(name) != nullptr)
        norvex::fuzz::Fail("a name found in another case",
                           std::u16string(name.begin(), name.end()));
    }
    return m;
  }();
  return names;
}

// What one referenced code puts into the text.
char32_t Shown(uint64_t code) {
  static constexpr char32_t kCp1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (code >= 0x80 && code <= 0x9F) code = kCp1252[code - 0x80];  // a gap stays a C1 control
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
  if (code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D) return U' ';
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return 0xFFFD;
  return static_cast<char32_t>(code);
}

std::string Reference(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const size_t semi = s.find(';', i + 1);
    const std::string_view body =
        semi == std::string_view::npos ? std::string_view() : s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (body.starts_with('#')) {
      const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
      const std::string_view digits = body.substr(hex ? 2 : 1);
      uint64_t code = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0) ok = false;
        code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<uint64_t>(v);
      }
      if (ok) {
        norvex::fuzz::AppendUtf8(out, Shown(code));
        done = true;
      }
    } else if (!body.empty() && body.find('&') == std::string_view::npos) {
      const auto& names = KnownNames();
      const auto it = names.find(std::string(body));
      std::optional<Chars> chars;
      if (it != names.end()) {
        chars = it->second;
      } else if (const norvex::HtmlName* n = norvex::FindHtmlName(body)) {
        chars = Chars{n->first, n->second};
      }
      if (chars) {
        norvex::fuzz::AppendUtf8(out, Shown(chars->first));
        if (chars->second != 0) norvex::fuzz::AppendUtf8(out, Shown(chars->second));
        done = true;
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      out += '&';
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& names = KnownNames();
  std::string markup;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      auto it = names.begin();
      std::advance(it, data[++i] % names.size());
      markup += "&" + it->first;
    } else if (data[i] == 0xFD) {
      markup += "&#";
    } else {
      markup += static_cast<char>(data[i]);
    }
  }
  const std::string got = norvex::DecodeCharacterReferences(markup);
  const std::string want = Reference(markup);
  if (got != want) norvex::fuzz::Fail("references decode otherwise", got + " <- " + markup, want);
  return 0;
}
