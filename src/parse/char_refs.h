#pragma once
// HTML character references in the text of the chart page's markup.

#include <string>
#include <string_view>

namespace norvex {

// The UTF-8 markup text with each character reference replaced by the UTF-8 of what it stands
// for: a name of HTML ("&amp;", "&quot;", "&eacute;"), a decimal ("&#9733;") or a hexadecimal
// ("&#x2605;") code, each ended by ';'. Anything else that begins with '&' stays as it is. A code
// of no character (0, a surrogate, past U+10FFFF) and a control character become U+FFFD; a TAB,
// a line feed, a form feed or a carriage return becomes a blank. Codes 0x80-0x9F are read as
// Windows-1252, as browsers do.
std::string DecodeCharacterReferences(std::string_view utf8);

}  // namespace norvex
