#pragma once
// The little XML that the XMLTV export writes: element text and attribute values as UTF-8.

#include <string>
#include <string_view>

namespace norvex {

// Appends text as UTF-8, escaped so that it reads back as the same characters in element text
// and in a double-quoted attribute value. Characters that XML 1.0 does not allow (most C0
// controls, U+FFFE, U+FFFF, unpaired surrogates) are left out, and so are DELETE (U+007F) and
// the C1 controls U+0080-U+009F: XML 1.0 allows but discourages them, and XMLTV readers take
// them for mis-decoded text.
void AppendXmlText(std::string& out, std::u16string_view text);

// AppendXmlText for a text given as UTF-8, as a database column hands it (TextToColumnUtf8: an
// unpaired surrogate as its own three bytes); the characters' bytes are copied as they stand.
// Bytes that are no UTF-8 are left out.
void AppendXmlUtf8(std::string& out, std::string_view text);

// True when nothing but white space would be written for text: XMLTV readers take such a
// title or description for a missing one.
bool IsBlankXmlText(std::u16string_view text);
// IsBlankXmlText for a text given as UTF-8, as AppendXmlUtf8 takes it.
bool IsBlankXmlUtf8(std::string_view text);

// Writes elements one after another, indented by depth, into a string.
class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}
  // Goes on at depth, inside elements that another writer opened.
  XmlWriter(std::string& out, int depth) : out_(out), depth_(depth) {}

  // <name, then the attributes, then Text or Close/CloseEmpty.
  void Open(std::string_view name);
  void Attribute(std::string_view name, std::u16string_view value);
  void Attribute(std::string_view name, std::string_view ascii_value);
  // Ends the start tag and nests what follows.
  void EndAttributes();
  // Ends the start tag, writes the text and the end tag: <name ...>text</name>.
  void TextAndClose(std::string_view name, std::u16string_view text);
  // TextAndClose for a text given as UTF-8, as AppendXmlUtf8 takes it.
  void Utf8TextAndClose(std::string_view name, std::string_view text);
  // Ends the element as an empty one: <name .../>.
  void CloseEmpty();
  // </name> of the element that EndAttributes opened.
  void Close(std::string_view name);

 private:
  void Indent();

  std::string& out_;
  int depth_ = 0;
};

}  // namespace norvex
