#include "guidedb/xml_text.h"

#include "base/text.h"

namespace norvex {

namespace {

constexpr char32_t kNone = 0xFFFFFFFF;

// The code point at text[i], advancing i; kNone for an unpaired surrogate.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  const char16_t c = text[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    const char16_t low = text[i++];
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
  }
  return kNone;
}

bool Written(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  if (cp >= 0x7F && cp <= 0x9F) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return cp <= 0x10FFFF;
}

// Unicode's White_Space characters, the ones a reader's "\s" matches.
bool IsWhiteSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

void AppendXmlText(std::string& out, std::u16string_view text) {
  char32_t previous = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    if (!Written(cp)) continue;
    switch (cp) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += "&quot;";
        break;
      // As references they read back the same in attributes too, and a CR is not folded away.
      case U'\t':
        out += "&#9;";
        break;
      case U'\n':
        out += "&#10;";
        break;
      case U'\r':
        out += "&#13;";
        break;
      case U']':
        // tv_validate_file takes the bytes of U+FFFD followed by "]" for mis-encoded text.
        if (previous == 0xFFFD) {
          out += "&#93;";
        } else {
          out.push_back(']');
        }
        break;
      default:
        AppendUtf8(out, cp);
    }
    previous = cp;
  }
}

bool IsBlankXmlText(std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    if (Written(cp) && !IsWhiteSpace(cp)) return false;
  }
  return true;
}

void XmlWriter::Indent() { out_.append(static_cast<size_t>(depth_) * 2, ' '); }

void XmlWriter::Open(std::string_view name) {
  Indent();
  out_.push_back('<');
  out_ += name;
}

void XmlWriter::Attribute(std::string_view name, std::u16string_view value) {
  out_.push_back(' ');
  out_ += name;
  out_ += "=\"";
  AppendXmlText(out_, value);
  out_.push_back('"');
}

void XmlWriter::Attribute(std::string_view name, std::string_view ascii_value) {
  out_.push_back(' ');
  out_ += name;
  out_ += "=\"";
  out_ += ascii_value;
  out_.push_back('"');
}

void XmlWriter::EndAttributes() {
  out_ += ">\n";
  ++depth_;
}

void XmlWriter::TextAndClose(std::string_view name, std::u16string_view text) {
  out_.push_back('>');
  AppendXmlText(out_, text);
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

void XmlWriter::CloseEmpty() { out_ += "/>\n"; }

void XmlWriter::Close(std::string_view name) {
  --depth_;
  Indent();
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

}  // namespace norvex
