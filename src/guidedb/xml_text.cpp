#include "guidedb/xml_text.h"

#include "base/text.h"

namespace norvex {

namespace {

// Lies above 0x10FFFF, so Written rejects it and an unpaired surrogate drops out there.
constexpr char32_t kNone = 0xFFFFFFFF;

// The code point at text[i], advancing i; kNone for an unpaired surrogate.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  const char16_t c = text[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // The second unit is consumed only if it completes the pair; otherwise it is decoded by itself
  // on the next call.
  if (c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    const char16_t low = text[i++];
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
  }
  return kNone;
}

// The code point of the UTF-8 at text[i], advancing i: the three bytes that TextToColumnUtf8
// makes of an unpaired surrogate name it; kNone for bytes that are no UTF-8.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if (lead == 0xED && i + 2 < text.size()) {
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (second >= 0xA0 && second <= 0xBF && (third & 0xC0) == 0x80) {
      i += 3;
      return 0xD000 | static_cast<char32_t>((second & 0x3F) << 6) | (third & 0x3F);
    }
  }
  const Utf8Step step = DecodeUtf8(text, i, Utf8Replacement::kEachByte);
  i += step.length;
  return step.well_formed ? step.code_point : kNone;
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

// What stands for cp, written after previous, or nullptr when cp stands for itself.
const char* EscapeOf(char32_t cp, char32_t previous) {
  switch (cp) {
    case U'&':
      return "&amp;";
    case U'<':
      return "&lt;";
    case U'>':
      return "&gt;";
    case U'"':
      return "&quot;";
    // As references they read back the same in attributes too, and a CR is not folded away.
    case U'\t':
      return "&#9;";
    case U'\n':
      return "&#10;";
    case U'\r':
      return "&#13;";
    case U']':
      // tv_validate_file takes the bytes of U+FFFD followed by "]" for mis-encoded text.
      return previous == 0xFFFD ? "&#93;" : nullptr;
    default:
      return nullptr;
  }
}

template <typename Text>
bool IsBlank(Text text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    if (Written(cp) && !IsWhiteSpace(cp)) return false;
  }
  return true;
}

}  // namespace

void AppendXmlText(std::string& out, std::u16string_view text) {
  char32_t previous = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    if (!Written(cp)) continue;
    if (const char* escape = EscapeOf(cp, previous)) {
      out += escape;
    } else {
      AppendUtf8(out, cp);
    }
    previous = cp;
  }
}

void AppendXmlUtf8(std::string& out, std::string_view text) {
  char32_t previous = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t cp = NextCodePoint(text, i);
    if (!Written(cp)) continue;
    if (const char* escape = EscapeOf(cp, previous)) {
      out += escape;
    } else {
      out.append(text.substr(at, i - at));
    }
    previous = cp;
  }
}

bool IsBlankXmlText(std::u16string_view text) { return IsBlank(text); }

bool IsBlankXmlUtf8(std::string_view text) { return IsBlank(text); }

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

// The value goes out unescaped, so it must hold no markup characters or quotes.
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

void XmlWriter::Utf8TextAndClose(std::string_view name, std::string_view text) {
  out_.push_back('>');
  AppendXmlUtf8(out_, text);
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

void XmlWriter::CloseEmpty() { out_ += "/>\n"; }

// The depth drops before indenting, which lines the end tag up with its start tag.
void XmlWriter::Close(std::string_view name) {
  --depth_;
  Indent();
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

}  // namespace norvex
