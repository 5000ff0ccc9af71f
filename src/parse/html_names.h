#pragma once
// The named character references of HTML.

#include <string_view>

namespace norvex {

// A name such as "amp" (without '&' and ';') and the one or two characters it stands for.
struct HtmlName {
  std::string_view name;
  char32_t first;
  char32_t second;  // 0 when the name stands for one character
};

// The reference that "&name;" spells, or nullptr; names are compared case included.
const HtmlName* FindHtmlName(std::string_view name);

}  // namespace norvex
